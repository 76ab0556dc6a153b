#pragma once
// A temporary folder per test, removed when the test ends.

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tavvel::test {

class TempDir {
public:
    TempDir() { EXPECT_TRUE(m_dir.isValid()); }
    QString path() const { return m_dir.path(); }
    QString filePath(const QString &name) const { return m_dir.filePath(name); }
    // Writes `bytes` to `name` inside the folder and returns the full path.
    QString write(const QString &name, const QByteArray &bytes) const {
        const QString full = filePath(name);
        QDir().mkpath(QFileInfo(full).absolutePath());
        QFile f(full);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return full;
    }
    // Every file below the folder, hidden ones included, relative to it and sorted.
    QStringList files() const {
        QStringList found;
        QDirIterator it(path(), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            found << QDir(path()).relativeFilePath(it.next());
        }
        found.sort();
        return found;
    }
    QByteArray read(const QString &name) const {
        QFile f(QFileInfo(name).isAbsolute() ? name : filePath(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

private:
    QTemporaryDir m_dir;
};

}  // namespace tavvel::test
