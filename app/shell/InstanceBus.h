#pragma once
// The program's name on the session bus. The first instance owns it and answers
// ShowPanel; a later launch finds the name taken, asks the owner to show its panel and
// ends, so launching the program again brings the running one forward. File managers'
// "Move to Keldwick Drive" calls MoveToDrive with the chosen items' file URIs; the owner
// answers once each item has moved or stays, however long that takes (other work, a
// journal another program holds): a plain reply when all of them moved, the error
// refusedError with one line per item that stays, naming it and saying why, when any
// stays.

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace keldwick {

class InstanceBus final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.orvandel.Keldwick")

public:
    static constexpr const char* serviceName = "com.orvandel.Keldwick";
    static constexpr const char* objectPath = "/com/orvandel/Keldwick";
    static constexpr const char* refusedError = "com.orvandel.Keldwick.Error.Refused";

    enum class Claim {
        owner,   // this process owns the name and answers for the program
        taken,   // another instance owns it: hand over to it
        noBus,   // no session bus: the single-instance lock alone decides
    };

    // What a launch's hand-over came to.
    struct HandOver {
        enum class Outcome {
            delivered,    // the panel was shown, or every item moved
            refused,      // some or all of the items stay: `text`, one line for each, says why
            undelivered,  // the owner didn't take it (`text`: why)
            noOwner,      // nobody owns the name any more
            ownerQuit,    // the owner took the items, then quit before it was done with them
        };
        Outcome outcome = Outcome::undelivered;
        std::string text;
    };
    // The owner's answer to a move, once each item has moved or stays: one line for each
    // item that stays (none when all moved). Called at most once.
    using MoveAnswer = std::function<void(const std::vector<std::string>& stays)>;

    // How long a hand-over waits for an owner still starting (its name taken, its object
    // not yet there).
    static constexpr int startingOwnerWaitMs = 15'000;

    explicit InstanceBus(QDBusConnection bus = QDBusConnection::sessionBus(), QObject* parent = nullptr);

    // Tries to own the name (never queueing for it). The object is there before the name,
    // so a launch that finds the name always finds the object.
    Claim claim();
    // Asks the owner to move `moveUris` or, with none, to show its panel; `done` gets what
    // came of it, for a move once the owner is done with every item. Never waits: the
    // answer arrives on the event loop.
    void handOver(const QStringList& moveUris, std::function<void(HandOver)> done);
    // A move asked for in this process, as over the bus: `answer` hears what came of it.
    void requestMove(const QStringList& uris, MoveAnswer answer);

    // The local paths of the file URIs, in order, byte for byte as percent-encoded; other
    // URIs (network, trash, ...) are left out, since only items on this computer can move.
    static std::vector<std::string> localPaths(const QStringList& uris);

public slots:
    Q_SCRIPTABLE void ShowPanel();
    // Refused when no URI names a local item; otherwise answered once each item has moved
    // or stays.
    Q_SCRIPTABLE QString MoveToDrive(const QStringList& uris, const QDBusMessage& message);

signals:
    void showPanelRequested();
    // `answer` must be called once each of the paths has moved or stays.
    void moveRequested(const std::vector<std::string>& paths, const keldwick::InstanceBus::MoveAnswer& answer);

private:
    void call(const QDBusMessage& message, std::chrono::steady_clock::time_point giveUpAt,
              std::function<void(HandOver)> done);

    QDBusConnection bus_;
};

}  // namespace keldwick
