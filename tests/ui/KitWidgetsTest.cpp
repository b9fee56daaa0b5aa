/*
 * Tests shared widgets and helpers: the scroll area's accessible interface, Symbols' theme names
 * and drawn fallbacks, ElidedLabel, the wrapping plainLabel, EmptyStateView, the files-or-folders
 * picker built on Qt's non-native QFileDialog, and the keyboard walk helpers. Widget tests build
 * real windows, show them and pump events before they check geometry, focus or accessibility. The
 * picker tests create files under a test::TempDir and wait for QFileSystemModel's background
 * listing before they select rows. pickerAccept and typedFolder are checked as pure functions
 * against tables of cases, and the live dialog tests confirm that the button title and chosenPaths
 * agree with them.
 */
#include <QDialogButtonBox>
#include <QDir>
#include <QLineEdit>
#include <QFileSystemModel>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QAccessible>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QHeaderView>
#include <QTreeView>
#include <QVBoxLayout>
#include <gtest/gtest.h>
#include <filesystem>
#include <set>

#include "support/KeyboardWalk.h"
#include "ui/KeyboardReach.h"
#include "support/TempDir.h"
#include "ui/ElidedLabel.h"
#include "ui/EmptyStateView.h"
#include "ui/FilePicker.h"
#include "ui/HiddenFilesToggle.h"
#include "ui/PlainText.h"
#include "ui/WrapLabel.h"
#include "ui/Symbols.h"

namespace keldwick {
namespace {

// True as soon as any pixel of the 32x32 rendering has nonzero alpha; an icon that draws nothing
// is entirely transparent.
bool hasInk(const QIcon& icon) {
    const QImage image = icon.pixmap(32, 32).toImage();
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(image.pixel(x, y)) > 0) return true;
        }
    }
    return false;
}

// A screen reader that counted a scroll area's children before a scroll bar went still
// gets an answer, nothing, for the last of them; views keep their own interfaces.
TEST(ScrollAreaAccessibleTest, AChildAskedForAfterAScrollBarWentIsNothing) {
    QScrollArea area;
    auto* inside = new QWidget;
    // 400x400 content in a 120x120 area needs both scroll bars.
    inside->setFixedSize(400, 400);
    area.setWidget(inside);
    area.resize(120, 120);
    area.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&area));
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(&area);
    ASSERT_NE(face, nullptr);
    EXPECT_EQ(face->role(), QAccessible::Client);
    ASSERT_EQ(face->childCount(), 3);  // the viewport and both scroll bars
    EXPECT_EQ(face->child(0)->object(), area.viewport());
    // indexOfChild agrees with child() for the last of the three.
    EXPECT_EQ(face->indexOfChild(face->child(2)), 2);

    inside->setFixedSize(50, 50);  // the scroll bars go
    // Gives the scroll area time to drop the bars before the count is asked again.
    QTest::qWait(50);
    ASSERT_EQ(face->childCount(), 1);
    // Indices past the new count, including the old last index 2, and a negative index all give
    // null rather than a stale interface.
    for (int index : {1, 2, 3, -1}) EXPECT_EQ(face->child(index), nullptr) << index;

    QListView view;
    // Checked on a plain QListView: List, not the Client role the scroll area reports.
    EXPECT_EQ(QAccessible::queryAccessibleInterface(&view)->role(), QAccessible::List);
}

TEST(SymbolsTest, ThemeNamesFirstAndADrawnPictureOtherwise) {
    struct Case {
        const char* symbol;
        const char* firstName;  // empty: not in the table
    };
    const Case cases[] = {
        {"drive", "drive-harddisk-usb"}, {"computer", "computer-laptop"},
        {"folder", "folder"},                    {"no.such.symbol", ""},
        // Marks and signs are always drawn.
        {"arrow-right", ""},                     {"warning-mark", ""},
        {"check-filled", ""},           {"search", ""},
        {"hand", ""},
    };
    // The theme name is global, so it is saved and restored; an unknown theme leaves no theme icon
    // to match, and only the drawn picture can supply ink.
    const QString theme = QIcon::themeName();
    QIcon::setThemeName(QStringLiteral("no-such-theme"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.symbol);
        const QStringList names = Symbols::themeNames(c.symbol);
        // value(0) on an empty list gives an empty string, which matches the empty firstName of
        // symbols with no theme names.
        EXPECT_EQ(names.value(0), QString::fromUtf8(c.firstName));
        // Without a theme that has any of the names, the symbol is still drawn.
        EXPECT_TRUE(hasInk(Symbols::icon(c.symbol)));
    }
    QIcon::setThemeName(theme);

    // Marks and signs take the palette's text colour: light on a dark theme, where a
    // theme's grey symbolic pictures would all but vanish.
    const QPalette before = QGuiApplication::palette();
    QPalette dark = before;
    // Near-white text on a near-black window.
    dark.setColor(QPalette::WindowText, QColor(0xee, 0xee, 0xee));
    dark.setColor(QPalette::Window, QColor(0x2a, 0x2a, 0x2a));
    QGuiApplication::setPalette(dark);
    for (const char* symbol : {"check", "check-filled", "info", "search",
                               "hand", "chevron-right", "warning-filled"}) {
        const QImage image = Symbols::icon(symbol).pixmap(32, 32).toImage();
        int light = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                // Counts pixels that are both opaque and light; at least 20 of the 1024 must
                // qualify for the symbol to show on the dark window.
                if (c.alpha() > 200 && c.lightness() > 200) ++light;
            }
        }
        EXPECT_GE(light, 20) << symbol;
    }
    // The application palette is global, so it is put back before the next step.
    QGuiApplication::setPalette(before);

    // With the desktop theme in use, the icon must come from one of the symbol's own theme names.
    Symbols::useDesktopIconTheme();
    if (!QIcon::hasThemeIcon(QStringLiteral("drive-harddisk"))) GTEST_SKIP() << "no freedesktop icon theme installed";
    const QIcon drive = Symbols::icon("drive");
    EXPECT_TRUE(Symbols::themeNames("drive").contains(drive.name())) << drive.name().toStdString();
}

TEST(ElidedLabelTest, ALongTextIsShortenedToItsRoomWithTheWholeInItsTooltip) {
    // A long name with a non-ASCII dash, so elision must cut Unicode text correctly.
    const QString name = QString::fromUtf8("Seagate Expansion Desktop 4TB \u2013 Familienarchiv 2024");
    QWidget window;
    auto* layout = new QHBoxLayout(&window);
    auto* label = new ElidedLabel(name, &window);
    auto* button = new QPushButton(QStringLiteral("Use This Drive"), &window);
    // Stretch 1 gives the label whatever width the button leaves over.
    layout->addWidget(label, 1);
    layout->addWidget(button);
    // From narrow to wide; whether the name fits is measured at each width, not assumed.
    for (int width : {180, 320, 900}) {
        SCOPED_TRACE(width);
        window.resize(width, 60);
        window.show();
        QCoreApplication::processEvents();
        // What shows fits beside the button, which keeps its whole title.
        EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->contentsRect().width());
        EXPECT_GE(button->width(), button->sizeHint().width());
        EXPECT_LE(label->geometry().right(), button->geometry().left());
        // The accessible name stays the full name whether or not the text is cut.
        EXPECT_EQ(label->accessibleName(), name);
        if (label->fontMetrics().horizontalAdvance(name) > label->contentsRect().width()) {
            EXPECT_TRUE(label->isElided());
            // Shortened in the middle: the name's beginning and end stay.
            EXPECT_TRUE(label->text().contains(QChar(0x2026))) << label->text().toStdString();
            // Two characters at each side are enough to show that both ends survive.
            EXPECT_TRUE(label->text().startsWith(name.left(2))) << label->text().toStdString();
            EXPECT_TRUE(label->text().endsWith(name.right(2))) << label->text().toStdString();
            // The tooltip holds the HTML-escaped full name, so any markup characters in the name
            // show literally.
            EXPECT_TRUE(label->toolTip().contains(name.toHtmlEscaped()));
        } else {
            EXPECT_EQ(label->text(), name);
            // Nothing was cut, so there is no tooltip.
            EXPECT_TRUE(label->toolTip().isEmpty());
        }
    }
    // A larger font takes more room for the same text.
    window.resize(320, 60);
    QFont large = label->font();
    large.setPointSizeF(large.pointSizeF() * 2);
    label->setFont(large);
    QCoreApplication::processEvents();
    // At 320 wide with the font doubled, the name no longer fits; the label must re-elide on the
    // font change alone, with no resize.
    EXPECT_TRUE(label->isElided());
    EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->contentsRect().width());
}

TEST(WrapLabelTest, AWordTooLongForItsLineBreaksInsideItAndTheColumnKeepsItsWidth) {
    // An underscore-joined name with no spaces, so ordinary word wrapping finds no break point in
    // it.
    const QString folder = QStringLiteral(
        "Projektarchiv_Kundenauftraege_2019-2024_Endfassungen_und_Korrekturabzuege_ohneWasserzeichen");
    struct Case {
        QString text;
        int width;
    };
    // The long word inside a sentence, alone in a narrow column, short words that wrap as usual,
    // and two paragraphs of the long word.
    const std::vector<Case> cases = {
        {QStringLiteral("\u201c") + folder + QStringLiteral("\u201d keeps you out by its own permissions."), 460},
        {folder, 240},
        {QStringLiteral("Short words only, wrapped at their spaces as always."), 120},
        {folder + QStringLiteral("\n\n") + folder, 300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        QWidget column;
        // A fixed width means the label cannot widen the column; it has to fit.
        column.setFixedWidth(c.width);
        auto* layout = new QVBoxLayout(&column);
        layout->setContentsMargins(0, 0, 0, 0);
        QLabel* label = plainLabel(c.text, &column, true);
        layout->addWidget(label);
        // The column is sized by the layout's height for this width, so the label gets every line
        // it asks for.
        column.resize(c.width, layout->totalHeightForWidth(c.width));
        column.show();
        QCoreApplication::processEvents();
        // The column gives the label its width; the label takes the height of its lines.
        EXPECT_LE(label->minimumSizeHint().width(), c.width);
        EXPECT_EQ(label->width(), c.width);
        EXPECT_GE(label->height(), label->heightForWidth(label->width()));
        // Lines asked for: the height for this width divided by one line's spacing.
        const int lines = label->heightForWidth(c.width) / label->fontMetrics().lineSpacing();
        // As many lines as the first paragraph needs at this width, however few its spaces.
        const int needed = label->fontMetrics().horizontalAdvance(c.text.section(QLatin1Char('\n'), 0, 0)) / c.width;
        EXPECT_GE(lines, needed);
        // Wrapping changes only the layout; the stored text stays as given.
        EXPECT_EQ(label->text(), c.text);
    }
}

// Selectable, it still wraps inside a long word, and a drag across it takes the words.
TEST(WrapLabelTest, ASelectableLabelWrapsAndCopiesWhatTheMouseChose) {
    const QString text = QStringLiteral("Nothing could show \u201c~/"
                                        "Projektarchiv_Kundenauftraege_2019-2024_Endfassungen\u201d.");
    QWidget column;
    auto* layout = new QVBoxLayout(&column);
    layout->setContentsMargins(0, 0, 0, 0);
    QLabel* label = plainLabel(text, &column, true);
    // Selection is turned on after construction, and the label must still wrap inside the long
    // word.
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(label);
    column.resize(200, layout->totalHeightForWidth(200));
    column.show();
    QCoreApplication::processEvents();
    // The same line-count check as above, at 200 pixels.
    EXPECT_GE(label->heightForWidth(200) / label->fontMetrics().lineSpacing(),
              label->fontMetrics().horizontalAdvance(text) / 200);
    // plainLabel's result must be a WrapLabel for selectedText to be read.
    auto* wrap = qobject_cast<WrapLabel*>(label);
    ASSERT_NE(wrap, nullptr);
    // The press lands at the left edge of the first line, half a font height down.
    QTest::mousePress(label, Qt::LeftButton, {}, QPoint(1, label->fontMetrics().height() / 2));
    // Built by hand with the left button held in buttons(); it ends near the bottom-right corner
    // so the drag spans every wrapped line.
    QMouseEvent drag(QEvent::MouseMove, QPointF(label->width() - 1, label->height() - 2),
                     label->mapToGlobal(QPointF(label->width() - 1, label->height() - 2)), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(label, &drag);
    QTest::mouseRelease(label, Qt::LeftButton, {}, QPoint(label->width() - 1, label->height() - 2));
    // The selection is the whole string, with no line breaks added where the label wrapped.
    EXPECT_EQ(wrap->selectedText(), text);
}

TEST(EmptyStateViewTest, TextsArePlainAndTheDescriptionHidesWhenEmpty) {
    // noResultsTitle wraps the query in curly quotes; the tags stay literal because both labels
    // are plain text.
    EmptyStateView view("folder", EmptyStateView::noResultsTitle(QStringLiteral("<b>x</b>")),
                        EmptyStateView::noResultsDescription());
    EXPECT_EQ(view.titleLabel()->text(), QStringLiteral("No Results for \u201c<b>x</b>\u201d"));
    EXPECT_EQ(view.titleLabel()->textFormat(), Qt::PlainText);
    EXPECT_EQ(view.descriptionLabel()->textFormat(), Qt::PlainText);
    view.show();
    // isVisible is true only for a shown widget, hence show() first.
    EXPECT_TRUE(view.descriptionLabel()->isVisible());
    // An empty description hides its label.
    view.setDescription(QString());
    EXPECT_FALSE(view.descriptionLabel()->isVisible());

    int pressed = 0;
    // addButton returns the button it created, and a click runs the given callback.
    QPushButton* button = view.addButton(QStringLiteral("Choose Drive…"), [&] { ++pressed; });
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(pressed, 1);
}

// In the details view, however narrow the dialog, size, kind and date show whole and a
// long name keeps its beginning and end.
TEST(FilePickerTest, TheDetailsColumnsFitTheirTexts) {
    test::TempDir home;
    // A 120-character name that cannot fit, so the Name column must elide.
    const std::string name(120, 'n');
    // A 19,500,000-byte file gives the Size column a value to fit.
    test::writeFile(home / ("Downloads/" + name + ".iso"), std::string(19'500'000, 'x'));
    FilesOrFoldersDialog dialog(nullptr, QStringLiteral("Move Files"), home / "Downloads");
    dialog.setViewMode(QFileDialog::Detail);
    // A larger font than the columns' first widths were made for.
    QFont large = dialog.font();
    large.setPointSizeF(large.pointSizeF() * 1.6);
    dialog.setFont(large);
    dialog.resize(560, 400);
    dialog.show();
    // The non-native dialog's detail view is found by its object name.
    auto* details = dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
    ASSERT_NE(details, nullptr);
    const QModelIndex root = details->rootIndex();
    // QFileSystemModel lists on a background thread; waits up to 5 seconds for the single file.
    ASSERT_TRUE(QTest::qWaitFor([&] { return details->model()->rowCount(root) == 1; }, 5000));
    QCoreApplication::processEvents();
    // ElideMiddle keeps both the start and the end of the long name.
    EXPECT_EQ(details->textElideMode(), Qt::ElideMiddle);
    // Column 0, the name, may elide; each visible column after it must be at least as wide as its
    // text in the enlarged font.
    for (int column = 1; column < details->header()->count(); ++column) {
        if (details->isColumnHidden(column)) continue;
        const QString text = details->model()->index(0, column, root).data().toString();
        SCOPED_TRACE(text.toStdString());
        EXPECT_GE(details->columnWidth(column), details->fontMetrics().horizontalAdvance(text));
    }
}

TEST(FilePickerTest, OpenTakesFilesAndFoldersTogether) {
    test::TempDir home;
    test::writeFile(home / "Desktop/report.pdf", "pdf");
    test::writeFile(home / "Desktop/Project/main.cpp", "int main() {}");
    // A dot file, which must not be listed, so only two rows are expected below.
    test::writeFile(home / "Desktop/.hidden", "h");

    FilesOrFoldersDialog dialog(nullptr, QStringLiteral("Move Files"), home / "Desktop");
    ASSERT_NE(dialog.hiddenFilesToggle(), nullptr);
    // Qt's own widgets rather than the platform dialog, and symbolic links left as links.
    EXPECT_TRUE(dialog.testOption(QFileDialog::DontUseNativeDialog));
    EXPECT_TRUE(dialog.testOption(QFileDialog::DontResolveSymlinks));

    auto* view = dialog.findChild<QListView*>(QStringLiteral("listView"));
    ASSERT_NE(view, nullptr);
    auto* model = qobject_cast<QFileSystemModel*>(view->model());
    ASSERT_NE(model, nullptr);
    const QString folder = QString::fromStdString(home / "Desktop");
    // Two rows, Project and report.pdf: the hidden file is left out.
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->rowCount(model->index(folder)) == 2; }, 5000));

    for (const char* name : {"Project", "report.pdf"}) {
        const QModelIndex index = model->index(QString::fromStdString(home / "Desktop/" + name));
        ASSERT_TRUE(index.isValid()) << name;
        // Rows adds each whole row to the selection, so a folder and a file end up selected
        // together.
        view->selectionModel()->select(index, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    dialog.accept();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    // chosenPaths makes no promise about order, so the result is sorted before comparing.
    std::vector<std::string> chosen = dialog.chosenPaths();
    std::sort(chosen.begin(), chosen.end());
    EXPECT_EQ(chosen, (std::vector<std::string>{home / "Desktop/Project", home / "Desktop/report.pdf"}));
}

TEST(FilePickerTest, ATypedPathLeadsToItsFolder) {
    const std::set<std::string> folders = {"/home/u", "/home/u/Pictures", "/home/u/Pictures/set0", "/data"};
    // The folder test is a set lookup, so no real files are needed.
    const auto isFolder = [&](const std::string& path) { return folders.count(path) > 0; };
    // A leading tilde stands for home, and the trailing slash is dropped.
    EXPECT_EQ(typedFolder("~/Pictures/set0/", "/data", "/home/u", isFolder), "/home/u/Pictures/set0");
    EXPECT_EQ(typedFolder("~", "/data", "/home/u", isFolder), "/home/u");
    // A relative name is joined to the current folder.
    EXPECT_EQ(typedFolder("set0", "/home/u/Pictures", "/home/u", isFolder), "/home/u/Pictures/set0");
    // Dot segments are resolved: /home/u/Pictures/../Pictures/./set0 becomes
    // /home/u/Pictures/set0.
    EXPECT_EQ(typedFolder("../Pictures/./set0", "/home/u/Pictures", "/home/u", isFolder), "/home/u/Pictures/set0");
    EXPECT_EQ(typedFolder("/data", "/home/u", "/home/u", isFolder), "/data");
    // A path that isn't a folder gives nothing.
    EXPECT_EQ(typedFolder("photo.jpg", "/home/u/Pictures", "/home/u", isFolder), std::nullopt);
    // The ~user form is not expanded and gives nothing.
    EXPECT_EQ(typedFolder("~user/x", "/data", "/home/u", isFolder), std::nullopt);
    // Empty input gives nothing.
    EXPECT_EQ(typedFolder("", "/home/u", "/home/u", isFolder), std::nullopt);
}

// Typing a folder's path and pressing Return opens the folder, never moves it; the Move
// button then takes exactly the rows selected.
TEST(FilePickerTest, ReturnOnATypedFolderOpensItAndMoveTakesTheSelection) {
    test::TempDir home;
    test::writeFile(home / "Pictures/set0/a.jpg", "a");
    test::writeFile(home / "Pictures/set0/b.jpg", "b");
    FilesOrFoldersDialog dialog(nullptr, QStringLiteral("Move Files"), home / "Pictures");
    dialog.setAcceptLabel(QStringLiteral("Move"));
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    auto* name = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    // The accept button is the box's Open button, whatever title it shows.
    auto* button = dialog.findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"))->button(QDialogButtonBox::Open);
    ASSERT_NE(name, nullptr);
    name->setFocus();
    // Typing a folder's path turns the button's title to Open instead of Move.
    QTest::keyClicks(name, QString::fromStdString(home / "Pictures/set0/"));
    EXPECT_EQ(button->text(), "Open");
    QTest::keyClick(name, Qt::Key_Return);
    // Return entered the folder, and the dialog stayed open without accepting.
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_NE(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.directory().absolutePath().toStdString(), home / "Pictures/set0");
    // Entering a folder chooses nothing.
    EXPECT_TRUE(dialog.chosenPaths().empty());

    auto* view = dialog.findChild<QListView*>(QStringLiteral("listView"));
    auto* model = qobject_cast<QFileSystemModel*>(view->model());
    const QString folder = QString::fromStdString(home / "Pictures/set0");
    // Waits for both pictures in the entered folder before selecting one.
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->rowCount(model->index(folder)) == 2; }, 5000));
    view->setFocus();
    // ClearAndSelect leaves b.jpg as the only selected row.
    view->selectionModel()->select(model->index(QString::fromStdString(home / "Pictures/set0/b.jpg")),
                                   QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    // With a row selected, the title is back to the accept label.
    EXPECT_EQ(button->text(), "Move");
    button->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.chosenPaths(), std::vector<std::string>{home / "Pictures/set0/b.jpg"});
}

// Controls made after a window's buttons still come first in Tab order, where they are
// read; the keyboard walk tells when they don't, and when a control Tab reaches has no name.
TEST(KeyboardWalkTest, TabFollowsReadingOrderHoweverLateAControlWasMade) {
    // Builds a window whose Done button exists before the rows drawn above it, so creation order
    // differs from reading order; named gives the trailing tool button a name.
    const auto window = [](QWidget& into, bool named) {
        auto* layout = new QVBoxLayout(&into);
        auto* content = new QWidget(&into);
        auto* rows = new QVBoxLayout(content);
        layout->addWidget(content, 1);
        auto* done = new QPushButton(QStringLiteral("Done"), &into);
        layout->addWidget(done);
        // Rows made after the button, as a list fills in once its data arrives.
        for (const char* title : {"First", "Second"}) rows->addWidget(new QPushButton(QString::fromLatin1(title), content));
        auto* unnamed = new QToolButton(content);
        if (named) unnamed->setAccessibleName(QStringLiteral("More"));
        rows->addWidget(unnamed);
    };
    QWidget plain;
    // Only shown, so the walk reports Tab going back up from Done to the rows made after it.
    window(plain, true);
    plain.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&plain));
    EXPECT_NE(test::keyboardOrderProblem(plain).find("Tab goes back up from QPushButton \"Done\""), std::string::npos);

    QWidget reached;
    window(reached, false);
    // After activateForKeys nothing goes back up, and only the unnamed tool button remains to
    // report.
    ASSERT_TRUE(test::activateForKeys(reached));
    const std::string problem = test::keyboardOrderProblem(reached);
    EXPECT_EQ(problem.find("goes back up"), std::string::npos) << problem;
    EXPECT_NE(problem.find("Tab reaches an unnamed QToolButton"), std::string::npos) << problem;
}

// A row of buttons is read from the left even when their heights differ by a pixel or
// two (a style's icon, a font's ascent), which moves their middles apart; a control lying
// wholly below still comes after the row.
TEST(KeyboardWalkTest, ARowOfUnevenButtonsIsReadFromTheLeft) {
    struct Case {
        const char* name;
        int leftHeight, rightHeight;
        Qt::Alignment rightAlignment;
    };
    // Heights differing by up to three pixels, once with the shorter button aligned to the top.
    const Case cases[] = {
        {"even", 30, 30, Qt::AlignVCenter},
        {"right one taller", 30, 33, Qt::AlignVCenter},
        {"right one shorter, raised", 32, 29, Qt::AlignTop},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget window;
        auto* column = new QVBoxLayout(&window);
        auto* row = new QHBoxLayout;
        column->addLayout(row);
        auto* below = new QPushButton(QStringLiteral("Below"), &window);
        column->addWidget(below);
        // Made right to left, as a bar that adds its main button first.
        auto* right = new QPushButton(QStringLiteral("Bring Everything Back"), &window);
        auto* left = new QPushButton(QStringLiteral("Move Files"), &window);
        left->setFixedHeight(c.leftHeight);
        right->setFixedHeight(c.rightHeight);
        row->addWidget(left, 0, Qt::AlignVCenter);
        row->addWidget(right, 0, c.rightAlignment);
        ASSERT_TRUE(test::activateForKeys(window));
        // Left to right and the lower button last, although the right button was created before
        // the left.
        EXPECT_EQ(readingOrder(&window), (std::vector<QWidget*>{left, right, below}));
        // The walk starts from the left button.
        left->setFocus();
        EXPECT_EQ(test::keyboardOrderProblem(window), "");
    }
}

// What the button reads and does: picking folders, a folder typed, selected or shown is
// taken and the button keeps its title; picking files and folders, a typed folder is
// opened, under "Open".
TEST(FilePickerTest, TheButtonSaysWhatPressingItDoes) {
    using Action = PickerAccept::Action;
    const QString add = QStringLiteral("Add"), move = QStringLiteral("Move"), open = QStringLiteral("Open");
    struct Case {
        bool foldersOnly, typed, typedIsFolder;
        size_t selected;
        PickerAccept expected;
    };
    // In folders mode the title stays Add; a typed name that isn't a folder does nothing and
    // carries false, and a typed folder wins over a selection. In files mode only a typed folder
    // switches to Open, and with no typed folder and no selection the dialog's own handling runs.
    const Case cases[] = {
        {true, true, true, 0, {add, true, Action::takeTyped}},
        {true, true, true, 2, {add, true, Action::takeTyped}},
        {true, true, false, 0, {add, false, Action::nothing}},
        {true, false, false, 2, {add, true, Action::takeSelection}},
        {true, false, false, 0, {add, true, Action::takeShown}},
        {false, true, true, 0, {open, true, Action::openTyped}},
        {false, true, false, 0, {move, std::nullopt, Action::asDialog}},
        {false, false, false, 1, {move, std::nullopt, Action::takeSelection}},
        {false, false, false, 0, {move, std::nullopt, Action::asDialog}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.foldersOnly << c.typed << c.typedIsFolder << c.selected);
        // The title passed in is the accept label the dialog was given.
        EXPECT_EQ(pickerAccept(c.foldersOnly, c.foldersOnly ? add : move, c.typed, c.typedIsFolder, c.selected),
                  c.expected);
    }
}

// The folders picker's button says "Add" whatever adds the folder: a folder selected by a
// click (or by the keyboard), a folder's name typed, or nothing, inside the folder to add.
TEST(FilePickerTest, TheFoldersPickerAddsTheFolderSelectedTypedOrShown) {
    test::TempDir home;
    for (const char* name : {"Videos", "Music"}) std::filesystem::create_directories(home / name);
    FilesOrFoldersDialog dialog(nullptr, QStringLiteral("Add Folders"), home.path(), true, false);
    dialog.setAcceptLabel(QStringLiteral("Add"));
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    auto* button = dialog.findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"))->button(QDialogButtonBox::Open);
    auto* view = dialog.findChild<QListView*>(QStringLiteral("listView"));
    ASSERT_NE(view, nullptr);
    auto* model = qobject_cast<QFileSystemModel*>(view->model());
    const QString folder = QString::fromStdString(home.path());
    // Waits for both created folders to be listed.
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->rowCount(model->index(folder)) == 2; }, 5000));
    QCoreApplication::processEvents();

    const QModelIndex videos = model->index(QString::fromStdString(home / "Videos"));
    ASSERT_TRUE(videos.isValid());
    // Scrolled into view so the click lands inside the row's rectangle.
    view->scrollTo(videos);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(videos).center());
    QCoreApplication::processEvents();
    ASSERT_EQ(view->selectionModel()->selectedRows().size(), 1);
    EXPECT_EQ(button->text(), "Add");
    EXPECT_TRUE(button->isEnabled());
    // Down moves the selection to the next folder, and the title stays Add.
    QTest::keyClick(view, Qt::Key_Down);
    QCoreApplication::processEvents();
    EXPECT_EQ(button->text(), "Add");

    auto* name = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    name->setFocus();
    name->clear();
    // A full folder path typed into the name field keeps the title Add, not Open.
    QTest::keyClicks(name, QString::fromStdString(home / "Music"));
    EXPECT_EQ(button->text(), "Add");
    EXPECT_TRUE(button->isEnabled());

    // After Videos is clicked again, Add returns Videos, not the Music path typed before.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(videos).center());
    QCoreApplication::processEvents();
    EXPECT_EQ(button->text(), "Add");
    button->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.chosenPaths(), std::vector<std::string>{home / "Videos"});

    // A name typed and Return: that folder is added, not entered.
    FilesOrFoldersDialog typed(nullptr, QStringLiteral("Add Folders"), home.path(), true, false);
    typed.setAcceptLabel(QStringLiteral("Add"));
    typed.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&typed));
    auto* typedName = typed.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    typedName->setFocus();
    QTest::keyClicks(typedName, QStringLiteral("Videos"));
    auto* typedButton = typed.findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"))->button(QDialogButtonBox::Open);
    EXPECT_EQ(typedButton->text(), "Add");
    EXPECT_TRUE(typedButton->isEnabled());
    QTest::keyClick(typedName, Qt::Key_Return);
    // Return alone accepts, with only a name relative to the shown folder typed.
    EXPECT_EQ(typed.result(), QDialog::Accepted);
    EXPECT_EQ(typed.chosenPaths(), std::vector<std::string>{home / "Videos"});

    // Inside a folder with nothing selected, "Add" adds the folder shown.
    FilesOrFoldersDialog inside(nullptr, QStringLiteral("Add Folders"), home / "Music", true, false);
    inside.setAcceptLabel(QStringLiteral("Add"));
    inside.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&inside));
    QCoreApplication::processEvents();
    auto* insideButton = inside.findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"))->button(QDialogButtonBox::Open);
    EXPECT_EQ(insideButton->text(), "Add");
    EXPECT_TRUE(insideButton->isEnabled());
    // No row is selected, so the button takes the folder being shown.
    insideButton->click();
    EXPECT_EQ(inside.result(), QDialog::Accepted);
    EXPECT_EQ(inside.chosenPaths(), std::vector<std::string>{home / "Music"});
}

}  // namespace
}  // namespace keldwick
