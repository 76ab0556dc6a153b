#pragma once
// What the headless peer prints: plain lines for people, one JSON object per line for
// scripts, and progress that redraws in place on a terminal.

#include "domain/json.h"

#include <QString>

namespace tavvel::cli {

// Byte counts as the screens write them: "1023 B", "1.5 KB", "1.0 MB", "2.3 GB".
QString formatBytes(qint64 bytes);
// A throughput such as "1.1 GB/s".
QString formatRate(double bytesPerSecond);
// "[##########----------]  50%" for a fraction from 0 to 1.
QString progressBar(double fraction, int width = 24);
// Text as a terminal may show it: control characters (C0, DEL, C1), format characters (bidi
// controls, zero-width characters) and line or paragraph separators become visible escapes
// ("\n", "\x1b", "\u202e"), so nothing a peer sent can move the cursor, retitle the
// window, hide or reorder text, or start a line of its own.
QString terminalText(const QString &text);

class Console {
public:
    Console();

    bool json() const { return m_json; }
    void setJson(bool json) { m_json = json; }
    bool stdoutIsTerminal() const { return m_stdoutTerminal; }
    // Standard input is a terminal that this process may read (it is in the foreground).
    bool stdinIsTerminal() const { return m_stdinTerminal; }
    // Tests and scripts may force the plain form even on a terminal.
    void setStdoutIsTerminal(bool terminal) { m_stdoutTerminal = terminal; }

    // One line on standard output, flushed at once so that a reading process sees it. Every
    // text written for people passes terminalText(); JSON lines carry the exact text.
    void line(const QString &text);
    void jsonLine(const Json &object);
    // A line on standard error; with JSON, an object {"event": "error", "error": text}.
    void error(const QString &text);
    // A failed command on standard error: "tavvel-cli COMMAND: TEXT" and the hint on a line
    // of its own, or with JSON one object that also holds the command and the exit code.
    void failure(const QString &command, const QString &text, int exitCode, const QString &hint = QString());
    // Redraws the current line on a terminal; ends it with finishProgress().
    void progress(const QString &text);
    void finishProgress();
    // Text without a line end (a prompt); to stderr when standard output carries JSON.
    void prompt(const QString &text);

private:
    void write(FILE *stream, const QByteArray &bytes);
    void endProgressLine();

    bool m_json = false;
    bool m_stdoutTerminal = false;
    bool m_stdinTerminal = false;
    bool m_progressShown = false;
};

}  // namespace tavvel::cli
