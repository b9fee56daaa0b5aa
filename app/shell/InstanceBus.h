#pragma once
// The program's name on the session bus. The first instance owns it and answers
// ShowPanel; a later launch finds the name taken, asks the owner to show its panel and
// ends, so launching the program again brings the running one forward. File managers'
// "Move to Keldwick Drive" calls MoveToDrive with the chosen items' file URIs; the owner
// answers once it has judged them: a plain reply (with a line to show, or empty) when they
// are kept to move, the error refusedError with the reason when some or all of them stay.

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
            delivered,    // the owner took it; `text`, when not empty, is its line for the terminal
            refused,      // the owner said why some or all of the items stay (`text`)
            undelivered,  // the owner didn't take it (`text`: why)
            noOwner,      // nobody owns the name any more
        };
        Outcome outcome = Outcome::undelivered;
        std::string text;
    };
    // The owner's answer to a move: none when every item is kept to move, else why some or
    // all of them stay. Called at most once.
    using MoveAnswer = std::function<void(const std::optional<std::string>& refusal)>;

    // How long a hand-over waits for an owner still starting (its name taken, its object
    // not yet there), and how long the owner waits to judge a move before it answers that
    // the move is kept.
    static constexpr int startingOwnerWaitMs = 15'000;
    static constexpr int judgeWaitMs = 10'000;

    explicit InstanceBus(QDBusConnection bus = QDBusConnection::sessionBus(), QObject* parent = nullptr);

    // Tries to own the name (never queueing for it). The object is there before the name,
    // so a launch that finds the name always finds the object.
    Claim claim();
    // Asks the owner to move `moveUris` or, with none, to show its panel; `done` gets what
    // came of it. Never waits: the answer arrives on the event loop.
    void handOver(const QStringList& moveUris, std::function<void(HandOver)> done);
    // A move asked for in this process, as over the bus: `answer` hears the judgement.
    void requestMove(const QStringList& uris, MoveAnswer answer);
    // How long this owner waits for a move's judgement before it answers that the move is
    // kept (judgeWaitMs unless set).
    void setJudgeWait(int milliseconds) { judgeWaitMs_ = milliseconds; }

    // The local paths of the file URIs, in order, byte for byte as percent-encoded; other
    // URIs (network, trash, ...) are left out, since only items on this computer can move.
    static std::vector<std::string> localPaths(const QStringList& uris);

public slots:
    Q_SCRIPTABLE void ShowPanel();
    // Refused when no URI names a local item. Answered once the items are judged, or after
    // judgeWaitMs with a line saying the move is kept.
    Q_SCRIPTABLE QString MoveToDrive(const QStringList& uris, const QDBusMessage& message);

signals:
    void showPanelRequested();
    // `answer` must be called once the paths are judged.
    void moveRequested(const std::vector<std::string>& paths, const keldwick::InstanceBus::MoveAnswer& answer);

private:
    void call(const QDBusMessage& message, std::chrono::steady_clock::time_point giveUpAt,
              std::function<void(HandOver)> done);

    QDBusConnection bus_;
    int judgeWaitMs_ = judgeWaitMs;
};

}  // namespace keldwick
