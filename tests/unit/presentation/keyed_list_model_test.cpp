// Updating a list model by key: every insert, removal, move and change reaches views as the
// matching model signal, and the model stays consistent throughout.
#include "presentation/record_list_models.h"

#include "model_replica.h"
#include "qt_print.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace tavvel {
namespace {

using test::ModelReplica;

// Rows written as "a1 b2": key a with value 1, key b with value 2.
class LetterModel : public KeyedListModel {
public:
    enum Role { KeyRole = Qt::UserRole + 1, ValueRole };
    struct Row {
        QString key;
        int value = 0;
        bool operator==(const Row &) const = default;
    };

    static QList<Row> rowsOf(const QString &text) {
        QList<Row> rows;
        for (const QString &word : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            rows.append(Row{word.left(1), word.mid(1).toInt()});
        }
        return rows;
    }

    void setRows(const QString &text) {
        updateRowsByKey(m_rows, rowsOf(text), [](const Row &row) { return row.key; });
    }
    QString text() const {
        QStringList words;
        for (const Row &row : m_rows) {
            words.append(row.key + QString::number(row.value));
        }
        return words.join(QLatin1Char(' '));
    }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override {
        return parent.isValid() ? 0 : int(m_rows.size());
    }
    QVariant data(const QModelIndex &index, int role) const override {
        if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
            return {};
        }
        const Row &row = m_rows.at(index.row());
        return role == KeyRole ? QVariant(row.key) : role == ValueRole ? QVariant(row.value) : QVariant();
    }

private:
    QList<Row> m_rows;
};

// What the spies caught, one text a signal: rows inserted or removed as "first-last", moves as
// "from>to" (the destination as beginMoveRows takes it), changes as "top-bottom".
QStringList spans(const QSignalSpy &spy) {
    QStringList result;
    for (const QList<QVariant> &arguments : spy) {
        result.append(QStringLiteral("%1-%2").arg(arguments.at(1).toInt()).arg(arguments.at(2).toInt()));
    }
    return result;
}

QStringList moves(const QSignalSpy &spy) {
    QStringList result;
    for (const QList<QVariant> &arguments : spy) {
        EXPECT_EQ(arguments.at(1).toInt(), arguments.at(2).toInt());  // one row at a time
        result.append(QStringLiteral("%1>%2").arg(arguments.at(1).toInt()).arg(arguments.at(4).toInt()));
    }
    return result;
}

QStringList changes(const QSignalSpy &spy) {
    QStringList result;
    for (const QList<QVariant> &arguments : spy) {
        result.append(QStringLiteral("%1-%2")
                          .arg(arguments.at(0).value<QModelIndex>().row())
                          .arg(arguments.at(1).value<QModelIndex>().row()));
    }
    return result;
}

TEST(KeyedListModelTest, EachDifferenceIsTheMatchingSignal) {
    struct Case {
        const char *before;
        const char *after;
        QStringList inserted;  // "first-last"
        QStringList removed;   // "first-last"
        QStringList moved;     // "from>to", as beginMoveRows gives the destination
        QStringList changed;   // "row-row"
        bool countChanges;
    } cases[] = {
        {"", "a1 b1 c1", {"0-0", "1-1", "2-2"}, {}, {}, {}, true},
        {"a1 b1 c1", "", {}, {"0-2"}, {}, {}, true},
        {"a1 b1 c1", "a1 b1 c1", {}, {}, {}, {}, false},
        {"a1 b1 c1 d1", "b1 d1", {}, {"2-2", "0-0"}, {}, {}, true},
        {"a1 b1 c1", "c1 a1 b1", {}, {}, {"2>0"}, {}, false},
        {"a1 b1 c1", "a1 b2 c1", {}, {}, {}, {"1-1"}, false},
        {"a1 b1 c1 d1", "d2 x1 b1", {"1-1"}, {"2-2", "0-0"}, {"1>0"}, {"0-0"}, true},
        {"a1 b1", "b1 a1 c1", {"2-2"}, {}, {"1>0"}, {}, true},
        {"a1 a1", "a1", {}, {"1-1"}, {}, {}, true},  // a key given twice keeps one row
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.before) + " -> " + c.after);
        LetterModel model;
        model.setRows(QString::fromLatin1(c.before));
        // Ends the test run with its finding when the model contradicts its own signals.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
        ModelReplica replica(model, LetterModel::KeyRole);
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy moved(&model, &QAbstractItemModel::rowsMoved);
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        QSignalSpy counted(&model, &KeyedListModel::countChanged);
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        QSignalSpy layout(&model, &QAbstractItemModel::layoutChanged);

        model.setRows(QString::fromLatin1(c.after));

        EXPECT_EQ(model.text(), QString::fromLatin1(c.after));
        EXPECT_EQ(spans(inserted), c.inserted);
        EXPECT_EQ(spans(removed), c.removed);
        EXPECT_EQ(moves(moved), c.moved);
        EXPECT_EQ(changes(changed), c.changed);
        EXPECT_EQ(counted.count(), c.countChanges ? 1 : 0);
        EXPECT_EQ(model.count(), LetterModel::rowsOf(QString::fromLatin1(c.after)).size());
        EXPECT_EQ(reset.count(), 0);
        EXPECT_EQ(layout.count(), 0);
        EXPECT_EQ(replica.keys, replica.modelKeys());  // the signals alone rebuild the rows
    }
}

}  // namespace
}  // namespace tavvel
