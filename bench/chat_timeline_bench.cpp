// Cost of one transfer progress event on a long chat timeline, drawn by the real bubbles in an
// offscreen window, against rebuilding the list for the event (what a list that is rebuilt on
// every notification would pay), in one run.
//
// The timeline holds 100 messages and --transfers transfers (400 unless given); every event
// advances one visible transfer, is applied, and a frame is rendered.
//
//   chat_timeline_bench [--transfers N] [--events N]

#include "presentation/chat_message_list.h"

#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QtQml/QQmlExtensionPlugin>

#include <cstdio>

// The plugin is linked in statically, so this reference registers its types; the embedded QML's
// "import Tavvel" depends on it.
Q_IMPORT_QML_PLUGIN(TavvelPlugin)

using namespace tavvel;

namespace {

// Both required properties must be passed when the view is created, or creation fails. BottomToTop
// puts row 0 at the bottom edge, and cacheBuffer keeps delegates alive for 600 pixels beyond the
// visible area, so a few bubbles off screen take part in updates too.
constexpr char kList[] = R"(
import QtQuick
import Qt.labs.qmlmodels
import Tavvel
ListView {
    id: view
    required property var timeline
    required property var strings
    anchors.fill: parent
    model: timeline
    verticalLayoutDirection: ListView.BottomToTop
    reuseItems: true
    cacheBuffer: 600
    delegate: DelegateChooser {
        role: "bubble"
        DelegateChoice { roleValue: "transfer"; ChatTransferBubble { width: ListView.view.width; strings: view.strings } }
        DelegateChoice { roleValue: "text"; ChatMessageBubble { width: ListView.view.width; strings: view.strings } }
    }
}
)";

struct History {
    QList<IncomingMessage> messages;
    QList<FileTransferTask> transfers;
};

// Both lists come out newest first because every entry is prepended, and run() relies on that
// order. Messages fall on even seconds from 0 to 198. With 400 transfers the times go from -200 s
// to 199 s, so the newest transfer is later than the newest message; the extra microsecond keeps a
// transfer from sharing a time with a message.
History makeHistory(int transferCount) {
    History history;
    const DateTime start = DateTime::fromMicrosecondsSinceEpoch(1'700'000'000'000'000);
    for (int i = 0; i < 100; ++i) {
        IncomingMessage m;
        m.id = QStringLiteral("m%1").arg(i);
        m.deviceId = QStringLiteral("peer");
        m.deviceName = QStringLiteral("Peer");
        m.content = QStringLiteral("Message number %1 of a long conversation").arg(i);
        m.receivedAt = start.addSeconds(2 * i);
        m.isOutbound = i % 3 == 0;
        history.messages.prepend(m);
    }
    for (int i = 0; i < transferCount; ++i) {
        FileTransferTask t;
        t.id = QStringLiteral("t%1").arg(i);
        t.direction = i % 2 ? FileTransferDirection::send : FileTransferDirection::receive;
        t.deviceId = QStringLiteral("peer");
        t.deviceName = QStringLiteral("Peer");
        t.fileName = QStringLiteral("file-%1.bin").arg(i);
        t.totalBytes = 10'000'000;
        t.transferredBytes = 0;
        t.status = FileTransferStatus::transferring;
        // The newest ones sit among the newest messages, so the changing bubbles are on screen.
        t.createdAt = start.addSeconds(2 * 100 - transferCount + i).addMicroseconds(1);
        history.transfers.prepend(t);
    }
    return history;
}

// Milliseconds per event: apply the next progress value, optionally rebuild the list, render.
double run(QQuickWindow &window, QQuickItem *view, ChatTimelineModel &model, History &history, int events,
           bool rebuild) {
    QElapsedTimer clock;
    clock.start();
    for (int e = 0; e < events; ++e) {
        // Index 0 is the newest transfer, so e % 5 walks the newest five in turn. The history must
        // hold at least five transfers for these indexes to be valid.
        FileTransferTask &task = history.transfers[e % 5];  // the five newest transfers
        // Each step is 1% of the 10,000,000 bytes, and the remainder takes 9,900,000 back to 0, so
        // a transfer never reaches its total and stays in progress. With 200 events each of the
        // five moves 40 steps. The history is passed by reference, so later runs continue from
        // where this one stopped.
        task.transferredBytes = (task.transferredBytes + 100'000) % task.totalBytes;
        model.setTimeline(history.messages, history.transfers);
        if (rebuild) {
            // Assigning the model the view already has would change nothing. Clearing it first
            // makes the second assignment a real change, which drops the delegates and builds them
            // again.
            view->setProperty("model", QVariant());
            view->setProperty("model", QVariant::fromValue<QObject *>(&model));
        }
        // Lets the view handle what the model change queued before the frame is drawn.
        QCoreApplication::processEvents();
        // Renders synchronously and reads the picture back, so the cost of the frame falls inside
        // the timed loop. The image itself is thrown away.
        window.grabWindow();
    }
    // Nanoseconds to milliseconds, then per event: 200 events in one second give 1e9 / 1e6 / 200 =
    // 5 ms. The count must not be zero, which main ensures.
    return double(clock.nsecsElapsed()) / 1e6 / events;
}

// Milliseconds per event for the model's work alone: the timeline rebuilt and compared.
double runModelOnly(ChatTimelineModel &model, History &history, int events) {
    QElapsedTimer clock;
    clock.start();
    // Advances the same five transfers by the same step as run(), but handles no events and draws
    // no frame, so work the view puts off is not counted here.
    for (int e = 0; e < events; ++e) {
        FileTransferTask &task = history.transfers[e % 5];
        task.transferredBytes = (task.transferredBytes + 100'000) % task.totalBytes;
        model.setTimeline(history.messages, history.transfers);
    }
    return double(clock.nsecsElapsed()) / 1e6 / events;
}

// Milliseconds per frame when nothing changed: the floor any update pays for rendering.
double runFrameOnly(QQuickWindow &window, int events) {
    QElapsedTimer clock;
    clock.start();
    // The same event handling and grab as in run(), without touching the model, so the two figures
    // can be compared directly.
    for (int e = 0; e < events; ++e) {
        QCoreApplication::processEvents();
        window.grabWindow();
    }
    return double(clock.nsecsElapsed()) / 1e6 / events;
}

}  // namespace

int main(int argc, char **argv) {
    // Must be set before the application object exists, because its constructor picks the platform
    // plugin.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption transfersOption(QStringLiteral("transfers"), QStringLiteral("Transfers in the timeline."),
                                             QStringLiteral("n"), QStringLiteral("400"));
    const QCommandLineOption eventsOption(QStringLiteral("events"), QStringLiteral("Progress events per round."),
                                          QStringLiteral("n"), QStringLiteral("200"));
    parser.addOption(transfersOption);
    parser.addOption(eventsOption);
    parser.process(app);
    const int transferCount = parser.value(transfersOption).toInt();
    // Text that is not a number converts to 0; raising it to 1 keeps the per-event division valid.
    const int events = std::max(1, parser.value(eventsOption).toInt());

    // The style has to be chosen before any QML that uses Qt Quick Controls is loaded.
    QQuickStyle::setStyle(QStringLiteral("Material"));
    // Takes effect only if set before the first window starts its scene graph. Software rendering
    // needs no GPU.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QQuickWindow window;
    window.resize(900, 760);
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));

    History history = makeHistory(transferCount);
    ChatTimelineModel model;
    model.setStrings(TransferStrings(TransferLanguage::english));
    // Filled before the view exists, so the view is built on the complete timeline.
    model.setTimeline(history.messages, history.transfers);

    QQmlComponent component(&engine);
    component.setData(kList, QUrl());
    auto *view = qobject_cast<QQuickItem *>(component.createWithInitialProperties(
        {{QStringLiteral("timeline"), QVariant::fromValue<QObject *>(&model)},
         {QStringLiteral("strings"), QVariant::fromValue(TransferStrings(TransferLanguage::english))}}));
    // Creation yields null when the QML has errors or a required property is missing; the
    // component then holds the reason.
    if (!view) {
        std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
        return 1;
    }
    // The root item anchors to its parent and has no size until it gets one. This sets the visual
    // parent only, not the owner, which is why main deletes the view itself.
    view->setParentItem(window.contentItem());
    window.show();
    QCoreApplication::processEvents();
    // Draws the first frame outside the timed rounds, so creating the first bubbles is not charged
    // to any of them.
    window.grabWindow();

    std::printf("timeline: %d items (100 messages, %d transfers), %d progress events per round\n", model.rowCount(),
                transferCount, events);
    double bestInPlace = 1e9;
    double bestRebuilt = 1e9;
    double bestModel = 1e9;
    double bestFrame = 1e9;
    // Each round takes all four measurements in turn, so a slow spell of the machine touches them
    // alike, and the smallest of three rounds drops most such disturbance. The 1e9 start values
    // are simply larger than any expected time.
    for (int round = 0; round < 3; ++round) {
        bestFrame = std::min(bestFrame, runFrameOnly(window, events));
        bestModel = std::min(bestModel, runModelOnly(model, history, events));
        bestInPlace = std::min(bestInPlace, run(window, view, model, history, events, false));
        bestRebuilt = std::min(bestRebuilt, run(window, view, model, history, events, true));
    }
    std::printf("a frame with nothing changed:   %.3f ms\n", bestFrame);
    std::printf("timeline model update alone:    %.3f ms per event\n", bestModel);
    std::printf("in place (one row changes):     %.3f ms per event\n", bestInPlace);
    std::printf("list rebuilt for every event:   %.3f ms per event\n", bestRebuilt);
    std::printf("ratio rebuilt / in place:       %.1fx\n", bestRebuilt / bestInPlace);
    // The view uses the model and the engine, so it goes before those locals are destroyed at the
    // end of main.
    delete view;
    return 0;
}
