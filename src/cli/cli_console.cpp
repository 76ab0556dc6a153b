/*
 * Formats byte counts, rates, progress bars and text for people, and writes lines, prompts and
 * JSON objects to standard output or standard error. Text for people goes through terminalText()
 * before it is encoded, while JSON goes through toCompactJson(). A redrawn progress text leaves
 * its line open, and m_progressShown remembers that, so whatever prints next first calls
 * endProgressLine().
 */
#include "cli/cli_console.h"

#include <QList>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <unistd.h>

namespace tavvel::cli {

QString formatBytes(qint64 bytes) {
    if (bytes < 1024) {
        return QStringLiteral("%1 B").arg(bytes);
    }
    // GB is the last unit, so larger counts stay in it: 2048 GB is shown as "2048.0 GB".
    static const char *const units[] = {"KB", "MB", "GB"};
    double value = double(bytes) / 1024.0;
    int unit = 0;
    while (value >= 1024.0 && unit < 2) {
        value /= 1024.0;
        ++unit;
    }
    // Halves round away from zero: 1280 bytes are 1.25 KB, which becomes "1.3 KB".
    return QStringLiteral("%1 %2").arg(std::round(value * 10.0) / 10.0, 0, 'f', 1).arg(QLatin1String(units[unit]));
}

QString formatRate(double bytesPerSecond) {
    // A negative rate shows as "0 B/s". So does NaN, because std::max() keeps its first argument
    // when the comparison is false.
    return formatBytes(qint64(std::max(0.0, bytesPerSecond))) + QStringLiteral("/s");
}

QString progressBar(double fraction, int width) {
    // Outside this range one of the two repeat counts below would be negative.
    fraction = std::clamp(fraction, 0.0, 1.0);
    // Rounded down, so the bar is full only at 1: with width 24, 0.999 fills 23 places and shows
    // 99%.
    const int filled = int(std::floor(fraction * width));
    return QStringLiteral("[%1%2] %3%")
        .arg(QString(filled, QLatin1Char('#')), QString(width - filled, QLatin1Char('-')))
        .arg(int(std::floor(fraction * 100.0)), 3);
}

QString terminalText(const QString &text) {
    QString shown;
    shown.reserve(text.size());
    // Whole code points, so a character above U+FFFF is judged once and not as two surrogates.
    const QList<uint> codes = text.toUcs4();
    for (const char32_t code : codes) {
        const QChar::Category category = QChar::category(code);
        const bool hidden = code < 0x20 || (code >= 0x7f && code <= 0x9f) || category == QChar::Other_Format ||
                            category == QChar::Separator_Line || category == QChar::Separator_Paragraph;
        if (!hidden) {
            shown += QString::fromUcs4(&code, 1);
        } else if (code == '\n') {
            shown += QLatin1String("\\n");
        } else if (code == '\r') {
            shown += QLatin1String("\\r");
        } else if (code == '\t') {
            shown += QLatin1String("\\t");
        } else if (code <= 0xff) {
            shown += QStringLiteral("\\x%1").arg(uint(code), 2, 16, QLatin1Char('0'));
        } else if (code <= 0xffff) {
            shown += QStringLiteral("\\u%1").arg(uint(code), 4, 16, QLatin1Char('0'));
        } else {
            // Eight digits, as in "\U000e0001" for U+E0001.
            shown += QStringLiteral("\\U%1").arg(uint(code), 8, 16, QLatin1Char('0'));
        }
    }
    return shown;
}

Console::Console()
    : m_stdoutTerminal(::isatty(STDOUT_FILENO) == 1),
      // A job in the background of a shell would be stopped as soon as it read the terminal.
      m_stdinTerminal(::isatty(STDIN_FILENO) == 1 && ::tcgetpgrp(STDIN_FILENO) == ::getpgrp()) {}

void Console::write(FILE *stream, const QByteArray &bytes) {
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    // Prompts and progress have no line end, so without the flush they could stay in the buffer
    // unseen.
    std::fflush(stream);
}

void Console::endProgressLine() {
    if (m_progressShown) {
        m_progressShown = false;
        // Goes to stdout even when an error follows on stderr, because the progress was drawn
        // there.
        write(stdout, QByteArrayLiteral("\n"));
    }
}

void Console::line(const QString &text) {
    endProgressLine();
    // The line end is added after terminalText(), which would turn it into a visible escape.
    write(stdout, terminalText(text).toUtf8() + '\n');
}

void Console::jsonLine(const Json &object) {
    endProgressLine();
    write(stdout, toCompactJson(object) + '\n');
}

void Console::error(const QString &text) {
    endProgressLine();
    if (m_json) {
        Json object = Json::object();
        object["event"] = "error";
        object["error"] = jsonString(text);
        write(stderr, toCompactJson(object) + '\n');
        return;
    }
    write(stderr, terminalText(text).toUtf8() + '\n');
}

// The hint is for people only: the JSON object leaves it out.
void Console::failure(const QString &command, const QString &text, int exitCode, const QString &hint) {
    endProgressLine();
    if (m_json) {
        Json object = Json::object();
        object["event"] = "error";
        if (!command.isEmpty()) {
            object["command"] = jsonString(command);
        }
        object["error"] = jsonString(text);
        object["exitCode"] = exitCode;
        write(stderr, toCompactJson(object) + '\n');
        return;
    }
    // Both values are filled in by one arg() call, so a "%2" inside the command is not taken for a
    // placeholder.
    error(QStringLiteral("tavvel-cli%1: %2").arg(command.isEmpty() ? QString() : QLatin1Char(' ') + command, text));
    if (!hint.isEmpty()) {
        error(hint);
    }
}

void Console::progress(const QString &text) {
    // Without a terminal each update is a line of its own, and m_progressShown stays unset since
    // no line is left open.
    if (!m_stdoutTerminal) {
        line(text);
        return;
    }
    // Clear to the end of the line so a shorter text leaves nothing behind.
    write(stdout, "\r" + terminalText(text).toUtf8() + "\x1b[K");
    m_progressShown = true;
}

void Console::finishProgress() { endProgressLine(); }

void Console::prompt(const QString &text) {
    endProgressLine();
    write(m_json ? stderr : stdout, terminalText(text).toUtf8());
}

}  // namespace tavvel::cli
