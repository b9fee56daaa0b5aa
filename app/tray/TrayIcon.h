#pragma once
// The program's face in the tray: the glyph for the computer's fill and the model's mark,
// drops pouring (a frame every 0.3 s) while files move or come back, and the one place
// where requested windows are opened. Where the desktop has no tray, the panel is an
// ordinary window instead, shown at start and whenever the program is launched again.

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>

#include "tray/GlyphPicture.h"
#include "tray/TrayGlyph.h"
#include "model/ModelState.h"

class QSystemTrayIcon;


namespace keldwick {

class DesktopMotion;
class WindowRegistry;

class TrayIcon final : public QObject {
    Q_OBJECT

public:
    // What the tray reads and changes of the model.
    struct Model {
        std::function<const ModelState&()> state;
        std::function<void()> clearWindowRequests;
    };
    // Makes a fresh panel each time it opens; the tray owns it while it is open.
    using PanelFactory = std::function<QWidget*()>;

    TrayIcon(Model model, WindowRegistry& windows, PanelFactory makePanel, QObject* parent = nullptr);
    ~TrayIcon() override;

    // Shows the icon when the desktop has a tray (true); without one (false) the caller
    // shows the panel, which is then an ordinary window. `trayAvailable` stands in for
    // the desktop's answer in tests. Asked of the desktop, a tray that comes in the first
    // minutes (its host started after the program, as at login) gets the icon then.
    bool show(std::optional<bool> trayAvailable = std::nullopt);
    // Calls `then` once, when the tray host has drawn the icon (the first paint of the
    // icon's window), so that start-up work that competes for the processor and the
    // allocator comes after the icon. At once where there is no icon or its window isn't
    // this program's to watch (a tray over D-Bus, another platform); after iconDrawnWaitMs
    // at the latest, for a host that never draws it (a hidden tray).
    void whenDrawn(std::function<void()> then);
    // Whether the desktop has a tray now; tests stand in for it.
    std::function<bool()> desktopHasTray;
    // Asks the desktop once more, while there is no tray: where one has come, the icon
    // goes there (trayArrived). Asked every second for the first minutes after show().
    void checkForTray();

    // Opens the panel (under the icon, or as a window without a tray), or closes it
    // when it is open under the icon.
    void togglePanel();
    void showPanel();
    QWidget* panel() const { return panel_; }
    bool hasTray() const { return tray_ != nullptr; }

    // The model changed what the glyph shows: redraw, start or stop the drops.
    void refresh();
    // Opens every queued window in order, then empties the queue.
    void openRequestedWindows();

    // No tray host tells the colour of the panel the icon sits on: the outlined glyph reads
    // on any panel.
    TrayGlyph::Tone tone() const { return TrayGlyph::Tone::outlined; }

    void setReduceMotion(bool on);
    // Takes the desktop's reduce-motion setting now and whenever it changes.
    void followMotion(DesktopMotion& motion);
    TrayGlyph::Shown shownGlyph() const { return shown_; }
    int dripFrame() const { return dripFrame_; }
    bool isAnimating() const { return drip_.isActive(); }
    QSystemTrayIcon* tray() const { return tray_.get(); }

    static constexpr int dripIntervalMs = 300;
    // How long after the panel lost the focus a click on the icon still counts as the
    // click that closed it.
    static constexpr int clickAwayMs = 300;
    // How often and how long after start a missing tray is looked for.
    static constexpr int trayWatchMs = 1000;
    static constexpr int trayWatchForMs = 180'000;
    static constexpr int iconDrawnWaitMs = 1000;

signals:
    // The panel is about to show (made anew, or brought forward): its owner fills it now.
    void panelShown();
    // A tray came after start, and the icon is in it.
    void trayArrived();

protected:
    // Closes the panel when another window takes the focus, as a popup would close.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void advanceDrip();
    void makeTrayIcon();
    void iconDrawn();

    Model model_;
    WindowRegistry& windows_;
    PanelFactory makePanel_;
    std::unique_ptr<QSystemTrayIcon> tray_;
    QPointer<QWidget> panel_;
    QTimer drip_;
    QElapsedTimer sinceClosedByClickAway_;
    QTimer trayWatch_;
    QElapsedTimer sinceShown_;
    int dripFrame_ = 0;  // kept between animations: the next one goes on from here
    bool reduceMotion_ = false;
    bool opening_ = false;
    TrayGlyph::Shown shown_;
    QPointer<QWidget> iconWindow_;  // watched for its first paint by whenDrawn
    std::function<void()> whenDrawn_;
};

}  // namespace keldwick
