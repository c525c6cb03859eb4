// The description-file viewer driven through its real window on Qt's offscreen platform.

#include <gtest/gtest.h>

#include <QAbstractSpinBox>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <QTreeWidget>
#include <QUrl>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "CommandPacket.h"
#include "MainWindow.h"
#include "MainWindowUi.h"

namespace {

// Generous: a busy two-core machine running sanitizer builds beside us.
constexpr int kReadTimeoutMs = 60000;

// Reads the source root from the ZV_SOURCE_DIR environment variable. If it is unset, getenv
// returns null and fromLocal8Bit gives an empty string, so testFile becomes a path that starts at
// "/Tests".
QString sourceDir() { return QString::fromLocal8Bit(getenv("ZV_SOURCE_DIR")); }
QString testFile() { return sourceDir() + "/Tests/Viewer/data/viewer_camera.xml"; }

// Closes every message box as soon as it shows and remembers "title|text".
class BoxCloser : public QObject {
public:
    // The poll runs from the event loop every 10 ms, so boxes are closed only while a test waits
    // in a loop: qWait, qWaitFor, or the nested loop a modal box runs itself. A box opened by a
    // click is answered inside that click, before QTest::mouseClick returns.
    BoxCloser()
    {
        m_timer.setInterval(10);
        // done(Ok) ends the box's modal loop so the code that opened it carries on. The recorded
        // title and text let tests compare exact warnings.
        connect(&m_timer, &QTimer::timeout, this, [this] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<QMessageBox*>(w);
                if (box && box->isVisible()) {
                    texts << box->windowTitle() + "|" + box->text();
                    box->done(QMessageBox::Ok);
                }
            }
        });
        m_timer.start();
    }
    // Entries are kept in the order the boxes were found. Tests clear the list between phases so
    // an earlier warning does not leak into a later expectation.
    QStringList texts;

private:
    QTimer m_timer;
};

// Reaches the window's drop handler as the platform's drag and drop does.
struct DropTarget : MainWindow {
    using MainWindow::dropEvent;
};

// Each case gets a newly built, shown window and a fresh box recorder, and nothing is carried over
// between cases except files in the working directory.
class ViewerTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The name is relative, so it resolves inside the temporary directory that main makes
        // current. Removing it keeps stars set by one case out of the next.
        QFile::remove("FavoriteProperty.ini"); // favourites of an earlier case
        window = std::make_unique<MainWindow>();
        window->resize(1100, 700);
        window->show();
        // Waiting for exposure means the layout exists before the helpers compute click positions
        // from visualItemRect.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        ui = window->widgets();
    }
    // The window is destroyed here, before the fixture's members, so any box it closes on the way
    // out still meets a live BoxCloser.
    void TearDown() override { window.reset(); }

    // Loads a file the way the refresh button does and waits until every value was read and shown.
    void load(const QString& path)
    {
        // This goes through the refresh button's own slot rather than a loader call, so the path
        // check and its warnings are exercised too.
        ui->lineEdit->setText(path);
        QTest::mouseClick(ui->btnRefresh, Qt::LeftButton);
        waitRead();
    }
    void waitRead()
    {
        PropertyTreeViewerEx& v = window->viewer();
        // Waits for an empty read queue and the end of the initial read, up to kReadTimeoutMs. An
        // ASSERT inside a void helper only leaves the helper, so the calling test goes on after a
        // timeout failure.
        ASSERT_TRUE(QTest::qWaitFor([&] { return v.readQueueDrained() && !v.isInitialReading(); }, kReadTimeoutMs));
    }
    // Returns whatever findItem gives for the node name. Tests ASSERT non-null before they
    // dereference where a missing item would crash.
    QTreeWidgetItem* item(const char* name) { return window->viewer().findItem(name); }
    QDoubleSpinBox* spinBoxOf(const char* name)
    {
        // The editor may be the spin box itself or a widget that holds one, so both are tried. The
        // result is null when the feature has no editor.
        QWidget* editor = window->viewer().editorOf(name);
        if (auto* box = qobject_cast<QDoubleSpinBox*>(editor))
            return box;
        return editor ? editor->findChild<QDoubleSpinBox*>() : nullptr;
    }
    // Types a value into a spin box and presses Return, as a user commits an edit.
    void enter(QDoubleSpinBox* box, const QString& text)
    {
        // Not by a click: releasing the mouse on a spin box commits it.
        box->setFocus();
        // Selecting all first makes the typed text replace the shown value instead of being
        // inserted into it.
        box->selectAll();
        QTest::keyClicks(box, text);
        // Return commits the edit; without it the typed value would stay uncommitted.
        QTest::keyClick(box, Qt::Key_Return);
    }
    // With onStar set, x lies half a row height from the left edge: a rect at left 20 with height
    // 24 gives x 32. Otherwise x lies past a square of row height plus 15 px, 20+24+15 = 59, on
    // the item's text.
    void clickItem(QTreeWidgetItem* it, bool onStar)
    {
        QTreeWidget* tree = window->viewer().treeWidget();
        // Scrolling first keeps visualItemRect valid for items below the visible area. An item
        // that is not shown would give an empty rect.
        tree->scrollToItem(it);
        const QRect rect = tree->visualItemRect(it);
        const int x = onStar ? rect.left() + rect.height() / 2 : rect.left() + rect.height() + 15;
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, QPoint(x, rect.center().y()));
    }
    int rows() { return ui->tableWidget->rowCount(); }
    // A missing cell gives an empty string, so a comparison fails cleanly instead of dereferencing
    // null.
    QString cell(int row, int column)
    {
        QTableWidgetItem* it = ui->tableWidget->item(row, column);
        return it ? it->text() : QString();
    }
    // Sleeps 150 ms beyond the window's learning period, so a later click counts as a user read
    // and not as part of the initial read-out.
    void waitLearningWindowOver() { QTest::qWait(MainWindow::kLearningWindowMs + 150); }

    std::unique_ptr<MainWindow> window;
    Ui_MainWindow* ui = nullptr;
    BoxCloser boxes;
};

// Worked cases: for 0x12345 only 0x2345 survives, giving bytes 23 45. The data bytes 78 56 34 12,
// taken as little-endian 0x12345678, go out high byte first as 12 34 56 78. Empty data gives a
// 3-byte packet starting 0x52, eight bytes use the first four, and two bytes are refused.
TEST(CommandPacket, ReadsWritesAndRefusals)
{
    struct Case {
        int64_t addr;
        std::vector<uint8_t> data;
        bool ok;
        std::vector<uint8_t> packet;
    };
    const Case cases[] = {
        {0x10, {}, true, {0x52, 0x00, 0x10}},
        {0x10, {1, 0, 0, 0}, true, {0x57, 0x00, 0x10, 0x00, 0x00, 0x00, 0x01}},
        {0x12345, {0x78, 0x56, 0x34, 0x12}, true, {0x57, 0x23, 0x45, 0x12, 0x34, 0x56, 0x78}}, // low 16 bits only
        {0x20, {1, 2, 3, 4, 5, 6, 7, 8}, true, {0x57, 0x00, 0x20, 0x04, 0x03, 0x02, 0x01}},   // first four bytes
        {0x20, {1, 2}, false, {}},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> packet;
        EXPECT_EQ(packetCmd(c.addr, c.data, packet), c.ok);
        // Only accepted calls are checked for content; the output of a refusal is not compared.
        if (c.ok) {
            EXPECT_EQ(packet, c.packet);
        }
    }
}

TEST_F(ViewerTest, StartsOnTheDropPageWithTheLayout)
{
    EXPECT_EQ(ui->stackedWidget->currentIndex(), 0);
    EXPECT_TRUE(window->windowTitle().startsWith("相机属性 XML 预览及串口指令生成（Build on "));
    EXPECT_TRUE(ui->labelCopyright->text().contains("ZvCamSdk Version: 0x"));
    EXPECT_EQ(ui->tableWidget->columnCount(), 4);
    EXPECT_EQ(ui->tableWidget->horizontalHeaderItem(3)->text(), "CMD HEX");
    EXPECT_NE(window->findChild<QPushButton*>("btnClearTableWiget"), nullptr);

    // With an empty path field, refresh must warn and leave the drop page showing.
    QTest::mouseClick(ui->btnRefresh, Qt::LeftButton); // no path yet
    EXPECT_EQ(boxes.texts, QStringList{"警告|请选择相机属性配置 XML 文件"});
}

TEST_F(ViewerTest, LoadingShowsCategoriesAndFeaturesWithEditors)
{
    load(testFile());
    EXPECT_EQ(ui->stackedWidget->currentIndex(), 1);
    ASSERT_NE(item("ImageFormatControl"), nullptr);
    EXPECT_EQ(item("ImageFormatControl")->text(0), "Image Format");
    ASSERT_NE(item("Width"), nullptr);
    EXPECT_EQ(item("Width")->parent(), item("ImageFormatControl"));
    // The tooltip carries the address text prefix, and 0x10 is the address that later appears in
    // Width's write command.
    EXPECT_TRUE(item("Width")->toolTip(0).startsWith("(addr:0x00000010) Image width"));
    EXPECT_NE(spinBoxOf("Width"), nullptr);
    EXPECT_NE(qobject_cast<QComboBox*>(window->viewer().editorOf("PixelFormat")), nullptr);
    EXPECT_NE(qobject_cast<QPushButton*>(window->viewer().editorOf("AcquisitionStart")), nullptr);
    EXPECT_NE(qobject_cast<QLineEdit*>(window->viewer().editorOf("DeviceUserID")), nullptr);
    EXPECT_TRUE(window->viewer().editorOf("Width")->isEnabled());

    // Read-only features: an editor that cannot be used.
    ASSERT_NE(spinBoxOf("DeviceTemperature"), nullptr);
    // Read-only features still get an editor, but it is disabled.
    EXPECT_FALSE(window->viewer().editorOf("DeviceTemperature")->isEnabled());
    EXPECT_TRUE(boxes.texts.isEmpty()) << boxes.texts.join(";").toStdString();
    // The initial read-out only taught addresses: no rows.
    EXPECT_EQ(rows(), 0);
    // The address was learned during the initial read even though no row was added.
    EXPECT_EQ(window->learnedAddress("Width"), 0x10);
}

TEST_F(ViewerTest, FilterWithTwoWordsAndUserLevels)
{
    load(testFile());
    PropertyTreeViewerEx& v = window->viewer();
    // The filter ignores case, splits on commas and matches substrings: "wIdTh" keeps Width and
    // SensorWidth, and "gain" keeps Gain and GainBoost. A category stays visible, and expanded,
    // only when some child matches.
    v.filterEdit()->setText("wIdTh,gain");
    EXPECT_FALSE(item("Width")->isHidden());
    EXPECT_FALSE(item("SensorWidth")->isHidden());
    EXPECT_FALSE(item("Gain")->isHidden());
    EXPECT_FALSE(item("GainBoost")->isHidden());
    EXPECT_TRUE(item("Height")->isHidden());
    EXPECT_TRUE(item("AcquisitionControl")->isHidden()); // no visible child
    EXPECT_FALSE(item("ImageFormatControl")->isHidden());
    EXPECT_TRUE(item("ImageFormatControl")->isExpanded());

    v.filterEdit()->clear();
    EXPECT_FALSE(item("Height")->isHidden());
    EXPECT_FALSE(item("AcquisitionControl")->isHidden());
    // Guru level (the default) shows Expert and Guru, never Invisible.
    EXPECT_FALSE(item("ReverseX")->isHidden());
    EXPECT_FALSE(item("TestPattern")->isHidden());
    EXPECT_TRUE(item("FactoryTrim")->isHidden());
    // Each lower level hides more: index 0 hides Expert, Guru and Invisible features, and index 1
    // still hides Guru ones.
    v.visibilityCombo()->setCurrentIndex(0); // "推荐"
    EXPECT_TRUE(item("ReverseX")->isHidden());
    EXPECT_TRUE(item("TestPattern")->isHidden());
    EXPECT_TRUE(item("FactoryTrim")->isHidden());
    EXPECT_FALSE(item("Width")->isHidden());
    v.visibilityCombo()->setCurrentIndex(1); // "专家"
    EXPECT_FALSE(item("ReverseX")->isHidden());
    EXPECT_TRUE(item("TestPattern")->isHidden());
    EXPECT_TRUE(boxes.texts.isEmpty()) << boxes.texts.join(";").toStdString();
}

TEST_F(ViewerTest, IntegerEditBecomesCommandRowAndClipboard)
{
    load(testFile());
    QDoubleSpinBox* box = spinBoxOf("Width");
    ASSERT_NE(box, nullptr);
    // Width with value 1 gives 57, the address bytes 00 10 and the value 00 00 00 01 high byte
    // first, the same packet as in the packetCmd case.
    enter(box, "1");
    ASSERT_TRUE(QTest::qWaitFor([&] { return rows() == 1; }, 5000));
    EXPECT_EQ(cell(0, 1), "Width");
    EXPECT_EQ(cell(0, 2), "1");
    EXPECT_EQ(cell(0, 3), "57 00 10 00 00 00 01");
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "57 00 10 00 00 00 01");
    EXPECT_EQ(ui->labelClipboardContent->text(), "57 00 10 00 00 00 01（已复制）");

    // The same write again: no second row.
    enter(box, "1");
    // A fixed wait, because the expected outcome is that nothing appears. qWaitFor cannot wait for
    // an absence.
    QTest::qWait(100);
    EXPECT_EQ(rows(), 1);

    // A read caused by a click after the learning window is a read command.
    waitLearningWindowOver();
    clickItem(item("Width"), false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return rows() == 2; }, 5000));
    // A read command has no data bytes: 52 followed by the two address bytes.
    EXPECT_EQ(cell(1, 2), "(读)");
    EXPECT_EQ(cell(1, 3), "52 00 10");
    EXPECT_TRUE(window->viewer().textBrowser()->toPlainText().contains("[KeyName] Width"));
    EXPECT_TRUE(window->viewer().textBrowser()->toPlainText().contains("[Limits] max:100, min:0, inc:1"));

    // The highlight ends; clicking a row copies its command again.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !ui->labelClipboardContent->text().contains("（已复制）"); }, 5000));
    // Row 0 holds the earlier write, so clicking it must put the write command back on the
    // clipboard.
    const QRect first = ui->tableWidget->visualItemRect(ui->tableWidget->item(0, 0));
    QTest::mouseClick(ui->tableWidget->viewport(), Qt::LeftButton, {}, first.center());
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "57 00 10 00 00 00 01");
    EXPECT_EQ(ui->labelClipboardContent->text(), "57 00 10 00 00 00 01（已复制）");

    QTest::mouseClick(ui->btnClearTableWiget, Qt::LeftButton);
    EXPECT_EQ(rows(), 0);
    EXPECT_TRUE(boxes.texts.isEmpty()) << boxes.texts.join(";").toStdString();
}

TEST_F(ViewerTest, StepViolationShowsTipAndRestoresValue)
{
    load(testFile());
    QDoubleSpinBox* box = spinBoxOf("Height");
    ASSERT_NE(box, nullptr);
    // The step of 5 decides the trace: 7 is not a multiple, so the value returns to 0 and no row
    // is added. 10 is accepted and written to address 0x14 as 00 00 00 0A.
    ASSERT_EQ(box->singleStep(), 5);
    enter(box, "7");
    EXPECT_TRUE(window->viewer().textBrowser()->toPlainText().contains("[ERROR] 设置值 7 无效，不是步进值 5 的倍数"));
    EXPECT_EQ(box->value(), 0);
    EXPECT_EQ(rows(), 0); // nothing was written

    enter(box, "10");
    ASSERT_TRUE(QTest::qWaitFor([&] { return rows() == 1; }, 5000));
    EXPECT_EQ(cell(0, 3), "57 00 14 00 00 00 0A");
}

// Limits that read as 0..0 cannot be trusted: the node map refuses the write, so the view captures it itself
// with the address learned while reading.
TEST_F(ViewerTest, WriteRefusedForUnreadableLimitsIsCapturedWithTheLearnedAddress)
{
    load(testFile());
    QDoubleSpinBox* box = spinBoxOf("ExposureTimeRaw");
    ASSERT_NE(box, nullptr);
    // With 0..0 limits the editor is opened up to the largest 32-bit signed value, so any entry
    // can be typed.
    EXPECT_EQ(box->maximum(), 2147483647.0);
    enter(box, "5");
    ASSERT_TRUE(QTest::qWaitFor([&] { return rows() == 1; }, 5000));
    EXPECT_EQ(cell(0, 1), "ExposureTimeRaw");
    // The captured row shows the value formatted as a floating-point number, while its command
    // holds the integer 5 at the learned address 0x44.
    EXPECT_EQ(cell(0, 2), "5.000000");
    EXPECT_EQ(cell(0, 3), "57 00 44 00 00 00 05");
    // 0x800001ff is ZV_E_GENICAM in the API header, the feature-layer failure that caused the
    // capture.
    EXPECT_TRUE(window->viewer().textBrowser()->toPlainText().contains("ZV_XML_SetIntValue(5) failed, err: 0x800001ff"));
}

// A value that can never be read (a formula dividing by a zero register) ends its turn instead of being retried
// forever, and says so.
TEST_F(ViewerTest, UnreadableValueIsGivenUp)
{
    load(testFile());
    ASSERT_NE(item("LineRatio"), nullptr);
    // A value that cannot be read shows a failure text in column 1 instead of staying pending.
    EXPECT_EQ(item("LineRatio")->text(1), "读取失败");
    // Clicking it queues it again; it is given up again and the queue drains.
    clickItem(item("LineRatio"), false);
    // Returning at all proves the item was given up again; the queue would never drain if it were
    // retried forever.
    waitRead();
    EXPECT_EQ(item("LineRatio")->text(1), "读取失败");
}

// Changing the filter rebuilds the node map; doing so while values are still being read must be safe.
TEST_F(ViewerTest, FilterChangesWhileReading)
{
    // Prefers a large description from the corpus for a long read-out and falls back to the small
    // test file.
    const QDir corpus(sourceDir() + "/../shared/genicam");
    QString path = corpus.filePath("basler_a2a2600-20gmbas_gige.xml");
    if (!QFile::exists(path))
        path = testFile();
    ui->lineEdit->setText(path);
    QTest::mouseClick(ui->btnRefresh, Qt::LeftButton);
    // No waitRead before this loop, so each filter change lands while values are still queued,
    // about 20 ms apart.
    for (const char* filter : {"gain", "gain,exposure", "", "width"}) {
        window->viewer().filterEdit()->setText(filter);
        QTest::qWait(20);
    }
    window->viewer().filterEdit()->clear();
    waitRead();
    EXPECT_TRUE(boxes.texts.isEmpty()) << boxes.texts.join(";").toStdString();
}

TEST_F(ViewerTest, WheelNeverChangesAValue)
{
    load(testFile());
    QDoubleSpinBox* box = spinBoxOf("Width");
    ASSERT_NE(box, nullptr);
    const double before = box->value();
    // An angleDelta of 120 is one wheel notch upward, sent straight to the spin box that holds the
    // value.
    QWheelEvent wheel(QPointF(5, 5), QPointF(box->mapToGlobal(QPoint(5, 5))), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(box, &wheel);
    EXPECT_EQ(box->value(), before);
    // The row count is checked after a short wait too, so a write issued later by the event loop
    // would still be seen.
    QTest::qWait(50);
    EXPECT_EQ(rows(), 0);
}

TEST_F(ViewerTest, CategoryFavouritesToggleDescendantsAndSurviveReload)
{
    load(testFile());
    PropertyTreeViewerEx& v = window->viewer();
    // Starring a category stars every descendant; the list spans two levels, down to GainBoost
    // under ImageTuning.
    clickItem(item("ImageFormatControl"), true);
    for (const char* name : {"ImageFormatControl", "Width", "Height", "ImageTuning", "GainBoost"})
        EXPECT_TRUE(v.favorites().count(name)) << name;
    EXPECT_FALSE(v.favorites().count("DeviceTemperature"));
    // The button text carries the current count, so it must follow every toggle.
    EXPECT_EQ(v.favoriteButton()->text(), QString("☆（收藏数:%1）").arg(v.favorites().size()));

    clickItem(item("ImageFormatControl"), true);
    EXPECT_TRUE(v.favorites().empty());

    // A leaf star, then the favourites-only mode.
    clickItem(item("DeviceTemperature"), true);
    EXPECT_EQ(v.favorites().size(), 1u);
    // Favourites-only mode hides everything not starred and disables the filter; a second click
    // restores both.
    QTest::mouseClick(v.favoriteButton(), Qt::LeftButton);
    EXPECT_FALSE(item("DeviceTemperature")->isHidden());
    EXPECT_TRUE(item("Width")->isHidden());
    EXPECT_FALSE(v.filterEdit()->isEnabled());
    QTest::mouseClick(v.favoriteButton(), Qt::LeftButton);
    EXPECT_FALSE(item("Width")->isHidden());

    // Starring ImageTuning adds it and its child GainBoost, so together with DeviceTemperature the
    // set has three names.
    clickItem(item("ImageTuning"), true);
    const std::set<QString> before = v.favorites();
    ASSERT_EQ(before, (std::set<QString>{"DeviceTemperature", "ImageTuning", "GainBoost"}));
    // Refresh on the unchanged path reloads the file, and the stars must come back the same.
    QTest::mouseClick(ui->btnRefresh, Qt::LeftButton); // reload of the same file
    waitRead();
    EXPECT_EQ(v.favorites(), before);
    EXPECT_TRUE(boxes.texts.isEmpty()) << boxes.texts.join(";").toStdString();
}

TEST_F(ViewerTest, FavouritesModeWithoutFavouritesInforms)
{
    load(testFile());
    // With no favourites the mode does not switch on: a warning is shown and the filter stays
    // usable.
    QTest::mouseClick(window->viewer().favoriteButton(), Qt::LeftButton);
    EXPECT_EQ(boxes.texts, QStringList{"警告|尚未收藏任何属性，\n点击属性左边五角星可收藏。"});
    EXPECT_TRUE(window->viewer().filterEdit()->isEnabled());
}

TEST_F(ViewerTest, DroppingAnUpperCaseXmlFileWarns)
{
    // dropEvent is protected in MainWindow. DropTarget's using-declaration makes it public, and
    // the pointer to member has type void (MainWindow::*)(QDropEvent*), so it applies to a plain
    // MainWindow. The mime data is deleted here once the synchronous call has returned.
    auto drop = [&](const QString& path) {
        auto* mime = new QMimeData;
        mime->setUrls({QUrl::fromLocalFile(path)});
        QDropEvent event(QPoint(10, 10), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
        (window.get()->*(&DropTarget::dropEvent))(&event);
        delete mime;
    };
    // Only the upper-case extension is refused; the file need not exist for the warning to appear.
    drop("/tmp/camera.XML");
    EXPECT_EQ(boxes.texts, QStringList{"警告|请选择相机属性配置 XML 文件"});
    EXPECT_EQ(ui->stackedWidget->currentIndex(), 0);

    boxes.texts.clear();
    drop(testFile());
    waitRead();
    EXPECT_EQ(ui->lineEdit->text(), testFile());
    EXPECT_NE(item("Width"), nullptr);
    EXPECT_TRUE(boxes.texts.isEmpty()) << boxes.texts.join(";").toStdString();
}

TEST_F(ViewerTest, UnparsableFileWarnsAndTheNextFileLoads)
{
    QTemporaryDir dir;
    const QString bad = dir.filePath("broken.xml");
    QFile file(bad);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The element is cut off without its closing, so parsing must fail.
    file.write("<RegisterDescription><Integer Name=\"x\"");
    file.close();

    load(bad);
    EXPECT_EQ(boxes.texts, QStringList{"警告|XML 文件解析失败！"});
    // After a failed parse the tree is left empty.
    EXPECT_EQ(window->viewer().treeWidget()->topLevelItemCount(), 0);

    boxes.texts.clear();
    // A missing file gives the same parse-failure warning as a broken one.
    load(dir.filePath("missing.xml"));
    EXPECT_EQ(boxes.texts, QStringList{"警告|XML 文件解析失败！"});

    boxes.texts.clear();
    load(testFile());
    EXPECT_NE(spinBoxOf("Width"), nullptr);
    EXPECT_TRUE(boxes.texts.isEmpty()) << boxes.texts.join(";").toStdString();
}

// Every real description opens, its values are all read, and the window answers meanwhile.
TEST_F(ViewerTest, EveryCorpusDescriptionOpensAndIsReadOut)
{
    const QDir corpus(sourceDir() + "/../shared/genicam");
    const QStringList files = corpus.entryList({"*.xml"}, QDir::Files, QDir::Name);
    // Without the sibling shared/genicam directory, or with no XML files in it, the case is
    // skipped rather than failed.
    if (!corpus.exists() || files.isEmpty())
        GTEST_SKIP() << "no description corpus at " << corpus.absolutePath().toStdString();

    qint64 largestSize = 0;
    QString largest;
    for (const QString& name : files) {
        SCOPED_TRACE(name.toStdString());
        const QString path = corpus.filePath(name);
        QElapsedTimer clock;
        clock.start();
        ui->lineEdit->setText(path);
        QTest::mouseClick(ui->btnRefresh, Qt::LeftButton);
        // Measured as soon as the click returns, so it covers the work done inside the refresh
        // handler, before the values are read.
        const qint64 shownMs = clock.elapsed();
        waitRead();
        const int items = window->viewer().treeWidget()->topLevelItemCount();
        printf("%-45s tree %5lld ms, read %6lld ms, %d top-level items\n", name.toUtf8().constData(),
               static_cast<long long>(shownMs), static_cast<long long>(clock.elapsed()), items);
        EXPECT_TRUE(boxes.texts.isEmpty()) << boxes.texts.join(";").toStdString();
        // Descriptions without a "Root" category (bootstrap-only files) have no tree to show.
        QFile text(path);
        ASSERT_TRUE(text.open(QIODevice::ReadOnly));
        // A plain text search for a category named Root decides whether an empty tree is
        // acceptable.
        if (text.readAll().contains("Name=\"Root\"")) {
            EXPECT_GT(items, 0);
        }
        boxes.texts.clear();
        // Keeps the biggest file by size for the timing run after the loop.
        if (QFileInfo(path).size() > largestSize) {
            largestSize = QFileInfo(path).size();
            largest = path;
        }
    }

    // Figures for the largest description: choose -> tree shown -> queue drained, and how late a 10 ms timer
    // fires while values are read (printed, not asserted: the machine is shared).
    QElapsedTimer clock;
    qint64 worstLateMs = 0;
    qint64 last = 0;
    QTimer probe;
    probe.setInterval(10);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        // Lateness is the gap between ticks minus the 10 ms interval: ticks at 10 and 45 ms give
        // 45-10-10 = 25 ms.
        worstLateMs = std::max(worstLateMs, now - last - 10);
        last = now;
    });
    clock.start();
    ui->lineEdit->setText(largest);
    QTest::mouseClick(ui->btnRefresh, Qt::LeftButton);
    const qint64 shownMs = clock.elapsed();
    // Reset after the click, so the time spent in the refresh handler is not counted as event-loop
    // delay.
    last = clock.elapsed();
    probe.start();
    waitRead();
    probe.stop();
    printf("largest %s (%lld bytes): tree shown %lld ms, values read %lld ms, worst event-loop delay while "
           "reading %lld ms\n",
           QFileInfo(largest).fileName().toUtf8().constData(), static_cast<long long>(largestSize),
           static_cast<long long>(shownMs), static_cast<long long>(clock.elapsed()),
           static_cast<long long>(worstLateMs));
}

} // namespace

int main(int argc, char** argv)
{
    // Settings files are written to the working directory: keep them out of the build tree.
    QTemporaryDir workDir;
    // Made current before anything writes a settings file. workDir is destroyed when main returns,
    // after every test has run, and the directory goes with it.
    QDir::setCurrent(workDir.path());
    // QApplication is built first so it can take its own arguments out of argc and argv before
    // Google Test parses what remains.
    QApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
