#include "shell/InstanceBus.h"

#include <QDBusConnectionInterface>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include "desktop/PrivateBus.h"

namespace keldwick {
namespace {

using Outcome = InstanceBus::HandOver::Outcome;

// A launcher's hand-over ends in what the owner made of it: the panel shown at once, a move
// answered once its items are judged (kept to move, or refused with the reason), or, when
// judging takes long (other work runs, the journal is held), answered that the move is kept,
// well within the launcher's wait, so a slow owner never starts a second instance.
// Without a bus there is no name to claim.
TEST(InstanceBusTest, AHandOverEndsInTheOwnersAnswer) {
    test::PrivateBus bus;
    if (bus.skipReason()) GTEST_SKIP() << *bus.skipReason();
    InstanceBus owner(bus.connect());
    owner.setJudgeWait(300);
    int shown = 0;  // panels the owner was asked to show
    QObject::connect(&owner, &InstanceBus::showPanelRequested, [&] { ++shown; });
    ASSERT_EQ(owner.claim(), InstanceBus::Claim::owner);
    InstanceBus launcher(bus.connect());
    ASSERT_EQ(launcher.claim(), InstanceBus::Claim::taken);

    struct Case {
        const char* name;
        QStringList uris;
        // What the owner's model does with a move: answer with this, or never (none).
        std::optional<std::optional<std::string>> judgement;
        Outcome outcome;
        std::string text;
    };
    const std::string refusal = "“a b” stays on your computer: it isn't there any more.";
    const Case cases[] = {
        {"the panel", {}, std::nullopt, Outcome::delivered, ""},
        {"a move kept to move", {QStringLiteral("file:///t/a%20b")}, std::optional<std::string>(), Outcome::delivered,
         ""},
        {"a move refused", {QStringLiteral("file:///t/a%20b")}, std::optional<std::string>(refusal), Outcome::refused,
         refusal},
        {"nothing on this computer", {QStringLiteral("smb://server/x")}, std::nullopt, Outcome::refused,
         "None of these items is on this computer, so none of them can move to the drive."},
        {"a move not judged in time", {QStringLiteral("file:///t/a%20b")}, std::nullopt, Outcome::delivered,
         "Keldwick will move them once it's done with what it's doing."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto judge = [&](const std::vector<std::string>&, const InstanceBus::MoveAnswer& answer) {
            if (c.judgement) answer(*c.judgement);
        };
        const auto moving = QObject::connect(&owner, &InstanceBus::moveRequested, judge);
        const int shownBefore = shown;
        std::optional<InstanceBus::HandOver> handed;
        launcher.handOver(c.uris, [&](InstanceBus::HandOver result) { handed = std::move(result); });
        ASSERT_TRUE(QTest::qWaitFor([&] { return handed.has_value(); }, 10'000));
        EXPECT_EQ(handed->outcome, c.outcome);
        EXPECT_EQ(handed->text, c.text);
        EXPECT_EQ(shown - shownBefore, c.uris.empty() ? 1 : 0);
        QObject::disconnect(moving);
    }
    EXPECT_EQ(InstanceBus(QDBusConnection(QStringLiteral("not-connected"))).claim(), InstanceBus::Claim::noBus);
}

// A launch that finds the name taken by a program still starting (its object not there
// yet) waits for the object and is delivered; one that finds nobody says so.
TEST(InstanceBusTest, AHandOverWaitsForAnOwnerStillStarting) {
    test::PrivateBus bus;
    if (bus.skipReason()) GTEST_SKIP() << *bus.skipReason();
    QDBusConnection starting = bus.connect();
    ASSERT_TRUE(starting.interface()->registerService(QString::fromLatin1(InstanceBus::serviceName)).isValid());
    InstanceBus owner(starting);
    std::vector<std::vector<std::string>> moves;
    QObject::connect(&owner, &InstanceBus::moveRequested,
                     [&](const std::vector<std::string>& paths, const InstanceBus::MoveAnswer& answer) {
                         moves.push_back(paths);
                         answer(std::nullopt);
                     });
    QTimer::singleShot(500, &owner, [&] {
        starting.registerObject(QString::fromLatin1(InstanceBus::objectPath), &owner,
                                QDBusConnection::ExportScriptableSlots);
    });
    InstanceBus launcher(bus.connect());
    std::optional<InstanceBus::HandOver> handed;
    launcher.handOver({QStringLiteral("file:///t/late")}, [&](InstanceBus::HandOver result) { handed = result; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return handed.has_value(); }, 10'000));
    EXPECT_EQ(handed->outcome, Outcome::delivered);
    EXPECT_EQ(moves, std::vector<std::vector<std::string>>{{"/t/late"}});

    starting.unregisterObject(QString::fromLatin1(InstanceBus::objectPath));
    starting.interface()->unregisterService(QString::fromLatin1(InstanceBus::serviceName));
    handed.reset();
    launcher.handOver({}, [&](InstanceBus::HandOver result) { handed = result; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return handed.has_value(); }, 10'000));
    EXPECT_EQ(handed->outcome, Outcome::noOwner);
}

}  // namespace
}  // namespace keldwick
