// Drawing, undo, export and the result of an annotation session over a real image file.
#include "presentation/image_annotation_editor.h"

#include "coro_test.h"
#include "temp_dirs.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QRegularExpression>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <memory>
#include <variant>

namespace tavvel {
namespace {

using test::runCoro;
using test::TempDir;
using test::waitUntil;

// Fully opaque, so picture pixels differ from the transparent margin in alpha as well as in
// colour.
constexpr QRgb kPictureColor = 0xFF336699;
constexpr QRgb kRed = kAnnotationColors[0];
constexpr QRgb kBlue = kAnnotationColors[3];
constexpr QRgb kGreen = kAnnotationColors[2];

// A 200 × 100 picture in a 400 × 400 area sits in (0, 100, 400, 200).
const QSizeF kSquareArea(400, 400);

// PNG keeps pixels exactly, which lets the tests compare colours for equality. The file name is
// fixed, so a second picture in the same directory replaces the first.
QString writePicture(const TempDir &dir, QSize size = {200, 100}) {
    QImage picture(size, QImage::Format_ARGB32);
    picture.fill(kPictureColor);
    const QString path = dir.filePath(QStringLiteral("picture.png"));
    EXPECT_TRUE(picture.save(path));
    return path;
}

// qFuzzyCompare works relative to the size of its arguments and is useless near 0. Adding 1 to
// both sides keeps fractions such as 0 comparable.
bool samePoints(const QList<QPointF> &actual, const QList<QPointF> &expected) {
    if (actual.size() != expected.size()) {
        return false;
    }
    for (qsizetype i = 0; i < actual.size(); ++i) {
        if (!qFuzzyCompare(actual[i].x() + 1, expected[i].x() + 1) ||
            !qFuzzyCompare(actual[i].y() + 1, expected[i].y() + 1)) {
            return false;
        }
    }
    return true;
}

// Points the temporary directory elsewhere for one test.
class TemporaryRootOverride {
public:
    // The old value is saved in the initializer list, before the body overwrites it. On Unix, Qt
    // reads TMPDIR when asked for the temporary directory.
    explicit TemporaryRootOverride(const QString &path)
        : m_saved(qgetenv("TMPDIR")) {
        qputenv("TMPDIR", path.toLocal8Bit());
    }
    ~TemporaryRootOverride() {
        // An empty saved value is treated as a variable that was not set, and the variable is
        // removed again.
        if (m_saved.isEmpty()) {
            qunsetenv("TMPDIR");
        } else {
            qputenv("TMPDIR", m_saved);
        }
    }

private:
    QByteArray m_saved;
};

class ImageAnnotationSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_session = std::make_unique<ImageAnnotationSession>(writePicture(m_dir), QStringLiteral("  first note \n"));
        // The picture is decoded in the background, and strokes are refused until it is ready, so
        // each test starts only after that.
        ASSERT_TRUE(waitUntil([&] { return m_session->ready(); }));
        QObject::connect(
            m_session.get(), &ImageAnnotationSession::finished,
            [this](const std::optional<AnnotatedImageResult> &result) { m_finishedResults.push_back(result); });
    }
    void TearDown() override {
        for (const auto &result : m_finishedResults) {
            if (result) {
                // The exported file lies in a folder of its own under the system's temporary
                // directory, outside m_dir, so that folder has to be removed separately.
                QDir(QFileInfo(result->file).absolutePath()).removeRecursively();
            }
        }
    }

    // One complete stroke of two points. Both have to lie inside the picture for the area given,
    // because a start outside it is refused and fails the assertion.
    void drawLine(QPointF from, QPointF to, QSizeF area = kSquareArea) {
        ASSERT_TRUE(m_session->beginStroke(from, area));
        m_session->extendStroke(to, area);
        m_session->endStroke();
    }

    TempDir m_dir;
    std::vector<std::optional<AnnotatedImageResult>> m_finishedResults;  // outlives the session
    // Declared last and so destroyed first, while the results its signal handler writes to still
    // exist.
    std::unique_ptr<ImageAnnotationSession> m_session;
};

struct Press {
    QPointF at;
};
struct Move {
    QPointF to;
};
struct Release {};
using DragStep = std::variant<Press, Move, Release>;

struct DragCase {
    const char *name;
    std::vector<DragStep> steps;
    std::vector<QList<QPointF>> expectedStrokes;
};

TEST_F(ImageAnnotationSessionTest, DragsBecomeStrokesOnlyInsideThePicture) {
    // With the picture in (0, 100, 400, 200), a position becomes (x / 400, (y - 100) / 200): (100,
    // 150) is (0.25, 0.25). In the third case (100, 50) lies above the picture and (390, 350)
    // below it, so neither leaves a point.
    const DragCase cases[] = {
        {"drag inside the picture", {Press{{100, 150}}, Move{{200, 200}}, Release{}}, {{{0.25, 0.25}, {0.5, 0.5}}}},
        {"drag that starts in the margin draws nothing, also once inside",
         {Press{{100, 50}}, Move{{100, 150}}, Move{{200, 200}}, Release{}},
         {}},
        {"leaving and re-entering joins exit and entry points; margin positions are skipped",
         {Press{{100, 150}}, Move{{100, 50}}, Move{{390, 350}}, Move{{300, 250}}, Release{}},
         {{{0.25, 0.25}, {0.75, 0.75}}}},
        {"a press alone makes a one-point stroke", {Press{{0, 100}}, Release{}}, {{{0, 0}}}},
        {"moves after the release do not extend the stroke",
         {Press{{100, 150}}, Release{}, Move{{200, 200}}},
         {{{0.25, 0.25}}}},
        {"two drags make two strokes",
         {Press{{100, 150}}, Move{{200, 150}}, Release{}, Press{{200, 250}}, Move{{300, 250}}, Release{}},
         {{{0.25, 0.25}, {0.5, 0.25}}, {{0.5, 0.75}, {0.75, 0.75}}}},
    };
    for (const DragCase &c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one session, so strokes of the previous case must go first.
        m_session->clear();
        for (const DragStep &step : c.steps) {
            if (const auto *press = std::get_if<Press>(&step)) {
                // The result is ignored on purpose: after a refused press, the moves and the
                // release are still sent, and they must not create a stroke.
                m_session->beginStroke(press->at, kSquareArea);
            } else if (const auto *move = std::get_if<Move>(&step)) {
                m_session->extendStroke(move->to, kSquareArea);
            } else {
                m_session->endStroke();
            }
        }
        ASSERT_EQ(m_session->strokeCount(), int(c.expectedStrokes.size()));
        for (size_t i = 0; i < c.expectedStrokes.size(); ++i) {
            EXPECT_TRUE(samePoints(m_session->strokes()[qsizetype(i)].points, c.expectedStrokes[i])) << "stroke " << i;
        }
    }
}

TEST_F(ImageAnnotationSessionTest, StrokesKeepTheColourAndWidthTheyBeganWith) {
    // The starting values matter, because the first stroke is drawn without choosing a colour or a
    // width.
    EXPECT_EQ(m_session->selectedColor().rgba(), kRed);
    EXPECT_EQ(m_session->lineWidth(), 4);
    drawLine({100, 150}, {200, 150});
    m_session->setSelectedColor(QColor::fromRgba(kBlue));
    m_session->setLineWidth(10);
    drawLine({100, 200}, {200, 200});
    // Changed after the last stroke has ended, so a stroke that read the current settings instead
    // of its own copy would turn green.
    m_session->setSelectedColor(QColor::fromRgba(kGreen));
    m_session->setLineWidth(14);

    ASSERT_EQ(m_session->strokeCount(), 2);
    EXPECT_EQ(m_session->strokes()[0].color, kRed);
    EXPECT_EQ(m_session->strokes()[0].width, 4);
    EXPECT_EQ(m_session->strokes()[1].color, kBlue);
    EXPECT_EQ(m_session->strokes()[1].width, 10);
}

TEST_F(ImageAnnotationSessionTest, LineWidthSnapsToTheOfferedWidths) {
    // The nearest offered width wins: 6.9 goes to 6 and 7.1 to 8. Values outside the range stop at
    // its ends, 2 and 14.
    const std::pair<double, double> cases[] = {{1, 2}, {2, 2}, {6.9, 6}, {7.1, 8}, {14, 14}, {30, 14}};
    for (const auto &[requested, expected] : cases) {
        m_session->setLineWidth(requested);
        EXPECT_EQ(m_session->lineWidth(), expected) << "requested " << requested;
    }
}

TEST_F(ImageAnnotationSessionTest, UndoRemovesTheLastStrokeAndClearRemovesAll) {
    int notifications = 0;
    QObject::connect(m_session.get(), &ImageAnnotationSession::strokesChanged, [&] { ++notifications; });
    m_session->undo();
    m_session->clear();
    EXPECT_EQ(notifications, 0) << "nothing to undo or clear";

    drawLine({100, 150}, {200, 150});
    drawLine({100, 200}, {200, 200});
    ASSERT_TRUE(m_session->beginStroke({100, 250}, kSquareArea));  // one point, drawn as nothing
    m_session->endStroke();
    // A stroke of a single point counts like the others and takes one undo to remove.
    ASSERT_EQ(m_session->strokeCount(), 3);

    notifications = 0;
    m_session->undo();
    ASSERT_EQ(m_session->strokeCount(), 2);
    // The remaining last stroke began at (100, 200), which is (0.25, 0.5), so undo took the newest
    // stroke and not the oldest.
    EXPECT_EQ(m_session->strokes()[1].points.first(), QPointF(0.25, 0.5)) << "the last stroke went";
    m_session->clear();
    EXPECT_EQ(m_session->strokeCount(), 0);
    // One for the undo and one for the clear, although the clear removed two strokes.
    EXPECT_EQ(notifications, 2);
}

TEST_F(ImageAnnotationSessionTest, SendWritesThePngAndEndsWithTheTrimmedNote) {
    // A red stroke across the middle, a blue one along the top edge (half of it over the
    // margin) and a single blue point that must not show.
    const QSizeF area(900.5, 500);  // the picture sits in (0, 24.875, 900.5, 450.25)
    // The scale is 900.5 / 200 = 4.5025, which makes the picture 450.25 high. The stroke runs from
    // a quarter to three quarters of the width at half the height.
    drawLine({225.125, 250}, {675.375, 250}, area);
    m_session->setSelectedColor(QColor::fromRgba(kBlue));
    m_session->setLineWidth(14);
    // The y position is exactly the top edge, which still counts as inside, so the stroke is
    // accepted and lies half above the picture.
    drawLine({100, 24.875}, {800, 24.875}, area);
    ASSERT_TRUE(m_session->beginStroke({90.05, 69.9}, area));
    m_session->endStroke();

    m_session->send(area);
    // send() returns while the export is still running. Until it ends, a second send is not
    // offered.
    EXPECT_TRUE(m_session->exporting());
    EXPECT_FALSE(m_session->canSend());
    const std::optional<AnnotatedImageResult> result = runCoro(m_session->result());

    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->note, QStringLiteral("first note"));
    ASSERT_EQ(m_finishedResults.size(), 1u);
    EXPECT_EQ(m_finishedResults[0], result);
    EXPECT_TRUE(m_session->closed());
    EXPECT_FALSE(m_session->exporting());

    const QFileInfo file(result->file);
    EXPECT_TRUE(file.isAbsolute());
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^annotated-\\d{13}\\.png$")).match(file.fileName()).hasMatch())
        << file.fileName().toStdString();
    EXPECT_TRUE(file.dir().dirName().startsWith(QStringLiteral("tavvel_annotated_")));
    EXPECT_EQ(QFileInfo(file.absolutePath()).absolutePath(), QFileInfo(QDir::tempPath()).absoluteFilePath());

    const QImage png(result->file);
    // Two pixels per area unit: 900.5 × 500 becomes 1801 × 1000.
    ASSERT_EQ(png.size(), QSize(1801, 1000));
    // The picture begins at y = 49.75 in pixels. The top stroke reaches above y = 45, yet that
    // pixel stays transparent, so strokes are cut off at the picture. The red stroke ends at x =
    // 1350.75, between the pixels tested at 1340 and 1370, and its round cap adds only a few
    // pixels.
    const struct {
        const char *what;
        QPoint pixel;
        QRgb expected;
    } pixels[] = {
        {"margin above", {900, 10}, 0x00000000},
        {"margin below", {900, 990}, 0x00000000},
        {"margin just above the top stroke", {800, 45}, 0x00000000},
        {"picture", {100, 500}, kPictureColor},
        {"red stroke", {900, 500}, kRed},
        {"red stroke near its end", {1340, 500}, kRed},
        {"picture beyond the stroke's round cap", {1370, 500}, kPictureColor},
        {"top stroke inside the picture", {800, 55}, kBlue},
        {"single point", {180, 140}, kPictureColor},
    };
    for (const auto &p : pixels) {
        EXPECT_EQ(png.pixel(p.pixel), p.expected) << p.what;
    }
}

TEST_F(ImageAnnotationSessionTest, NoteOfOnlySpacesComesBackEmpty) {
    m_session->setNote(QStringLiteral(" \t \n "));
    m_session->send(kSquareArea);
    const std::optional<AnnotatedImageResult> result = runCoro(m_session->result());
    ASSERT_TRUE(result.has_value());
    // A blank note does not cancel the send: there is a result, and only its note is empty.
    EXPECT_EQ(result->note, QString());
    EXPECT_EQ(QImage(result->file).size(), QSize(800, 800));
}

TEST_F(ImageAnnotationSessionTest, FailedWriteLeavesTheEditorOpenAndUnchanged) {
    drawLine({100, 150}, {200, 150});
    // A temporary "directory" that is a file: no folder can be made inside it.
    const QString notADirectory = m_dir.write(QStringLiteral("plain-file"), "x");
    {
        // The override has to last until the export has ended, since the folder is made while it
        // runs. Leaving the block restores the temporary directory for the second send.
        TemporaryRootOverride root(notADirectory);
        m_session->send(kSquareArea);
        ASSERT_TRUE(waitUntil([&] { return !m_session->exporting(); }));
    }
    EXPECT_FALSE(m_session->closed());
    EXPECT_TRUE(m_session->canSend());
    EXPECT_EQ(m_session->strokeCount(), 1);
    // The note still has its spaces: trimming applies to the result and not to the text being
    // edited.
    EXPECT_EQ(m_session->note(), QStringLiteral("  first note \n"));
    EXPECT_TRUE(m_finishedResults.empty());

    m_session->send(kSquareArea);  // and it can be sent again
    EXPECT_TRUE(runCoro(m_session->result()).has_value());
}

TEST_F(ImageAnnotationSessionTest, SendNeedsACanvasAreaAndAnOpenSession) {
    // An area with one side of 0 has no room for a picture, so nothing is started.
    m_session->send(QSizeF(0, 300));
    m_session->send();  // no canvas on screen
    EXPECT_FALSE(m_session->exporting());

    m_session->close();
    m_session->close();
    m_session->send(kSquareArea);
    EXPECT_FALSE(m_session->exporting());
    EXPECT_FALSE(m_session->beginStroke({100, 150}, kSquareArea));
    // A session closed without sending ends with no result, and result() still answers when it is
    // first asked after the end.
    EXPECT_EQ(runCoro(m_session->result()), std::nullopt);
    ASSERT_EQ(m_finishedResults.size(), 1u) << "a session ends once";
    EXPECT_EQ(m_finishedResults[0], std::nullopt);
}

TEST(ImageAnnotationSessionLifetime, UndecodableFileNeverBecomesReadyButCloses) {
    TempDir dir;
    ImageAnnotationSession session(dir.write(QStringLiteral("broken.png"), "not an image"));
    // Waits for the decoding thread, but its answer still has to pass through this thread's event
    // loop, hence the short spin after it.
    QThreadPool::globalInstance()->waitForDone();
    test::spinFor(std::chrono::milliseconds(100));  // delivers the decoder's answer
    EXPECT_FALSE(session.ready());
    EXPECT_FALSE(session.canSend());
    EXPECT_FALSE(session.beginStroke({100, 150}, kSquareArea));
    session.close();
    EXPECT_EQ(runCoro(session.result()), std::nullopt);
}

TEST(ImageAnnotationSessionLifetime, DroppingAnOpenSessionEndsItsWaiters) {
    TempDir dir;
    auto session = std::make_unique<ImageAnnotationSession>(writePicture(dir));
    // The task is obtained while the session exists and outlives it, so it must not be left
    // waiting for an end that would otherwise not come.
    QCoro::Task<std::optional<AnnotatedImageResult>> waiting = session->result();
    session.reset();  // while it is still decoding
    EXPECT_EQ(runCoro(std::move(waiting)), std::nullopt);
    QThreadPool::globalInstance()->waitForDone();
    test::spinFor(std::chrono::milliseconds(50));  // the late decoder answer finds no session
}

TEST(ImageAnnotationRendering, StrokesFollowThePictureWhenTheAreaChanges) {
    QImage picture(200, 100, QImage::Format_ARGB32_Premultiplied);
    picture.fill(kPictureColor);
    // The points are fractions of the picture, so the same stroke fits each of the areas below.
    const QList<AnnotationStroke> strokes = {{kRed, 6, {{0.25, 0.5}, {0.75, 0.5}}}};
    // In 800 × 200 the picture is 400 wide and spans x from 200 to 600, so 100 and 700 lie in the
    // margins. In 99.25 × 60.5 it starts at y = 5.4375, below the margin point at 2, and the width
    // of 198.5 pixels becomes 199.
    const struct {
        QSizeF area;
        qreal ratio;
        QSize size;
        QPointF onStroke;  // in area units
        QPointF inMargin;
    } cases[] = {
        {{400, 400}, 2.0, {800, 800}, {200, 200}, {200, 20}},
        {{800, 200}, 2.0, {1600, 400}, {400, 100}, {100, 100}},
        {{800, 200}, 1.0, {800, 200}, {400, 100}, {700, 100}},
        {{99.25, 60.5}, 2.0, {199, 121}, {49.625, 30.25}, {49.625, 2}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.area.width() << " x " << c.area.height() << " @" << c.ratio);
        const QImage image = renderAnnotatedImage(c.area, picture, strokes, c.ratio);
        ASSERT_EQ(image.size(), c.size);
        // Positions are in area units, so they are multiplied by the ratio to find the pixel:
        // (200, 200) at ratio 2 is pixel (400, 400).
        EXPECT_EQ(image.pixel((c.onStroke * c.ratio).toPoint()), kRed);
        EXPECT_EQ(qAlpha(image.pixel((c.inMargin * c.ratio).toPoint())), 0);
    }
}

}  // namespace
}  // namespace tavvel
