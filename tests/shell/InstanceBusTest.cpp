#include "shell/InstanceBus.h"

#include <QDBusConnectionInterface>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <memory>

#include "desktop/PrivateBus.h"

namespace keldwick {
namespace {

using Outcome = InstanceBus::HandOver::Outcome;

// A launcher's hand-over ends in what the owner made of it: the panel shown at once; a
// move answered once each item has moved or stays, however long that takes: all moved, or
// one line for each item that stays; an owner that quits before it is done is told apart
// from one that was never there. Without a bus there is no name to claim.
TEST(InstanceBusTest, AHandOverEndsInTheOwnersAnswer) {
    test::PrivateBus bus;
    if (bus.skipReason()) GTEST_SKIP() << *bus.skipReason();
    QDBusConnection ownerBus = bus.connect();
    auto owner = std::make_unique<InstanceBus>(ownerBus);
    int shown = 0;  // panels the owner was asked to show
    QObject::connect(owner.get(), &InstanceBus::showPanelRequested, [&] { ++shown; });
    ASSERT_EQ(owner->claim(), InstanceBus::Claim::owner);
    InstanceBus launcher(bus.connect());
    ASSERT_EQ(launcher.claim(), InstanceBus::Claim::taken);

    struct Case {
        const char* name;
        QStringList uris;
        std::vector<std::string> stays;  // what the owner's model answers, after a while
        Outcome outcome;
        std::string text;
    };
    const std::string stays = "\u201Ca b\u201D stays on your computer: it isn't there anymore.";
    const std::string full = "\u201Cc\u201D stays on your computer. Archive doesn't have room for it.";
    const Case cases[] = {
        {"the panel", {}, {}, Outcome::delivered, ""},
        {"every item moved", {QStringLiteral("file:///t/a%20b")}, {}, Outcome::delivered, ""},
        {"some stay", {QStringLiteral("file:///t/a%20b"), QStringLiteral("file:///t/c")}, {stays, full},
         Outcome::refused, stays + "\n" + full},
        {"nothing on this computer", {QStringLiteral("smb://server/x")}, {}, Outcome::refused,
         "None of these items is on this computer, so none of them can move to the drive."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The owner answers only once the items are done with: well after the bus's own
        // 25 s default would have given up, as copying large files takes.
        auto answerLater = [&](const std::vector<std::string>&, const InstanceBus::MoveAnswer& answer) {
            QTimer::singleShot(300, owner.get(), [answer, stays = c.stays] { answer(stays); });
        };
        const auto moving = QObject::connect(owner.get(), &InstanceBus::moveRequested, answerLater);
        const int shownBefore = shown;
        std::optional<InstanceBus::HandOver> handed;
        launcher.handOver(c.uris, [&](InstanceBus::HandOver result) { handed = std::move(result); });
        ASSERT_TRUE(QTest::qWaitFor([&] { return handed.has_value(); }, 10'000));
        EXPECT_EQ(handed->outcome, c.outcome);
        EXPECT_EQ(handed->text, c.text);
        EXPECT_EQ(shown - shownBefore, c.uris.empty() ? 1 : 0);
        QObject::disconnect(moving);
    }

    // The owner takes the items and quits before it is done with them.
    const QString ownerName = ownerBus.name();
    QObject::connect(owner.get(), &InstanceBus::moveRequested, [&] {
        QTimer::singleShot(0, [&] {
            // The connection closes once nothing holds it.
            owner.reset();
            ownerBus = QDBusConnection(QString());
            QDBusConnection::disconnectFromBus(ownerName);
        });
    });
    std::optional<InstanceBus::HandOver> handed;
    launcher.handOver({QStringLiteral("file:///t/a")}, [&](InstanceBus::HandOver result) { handed = result; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return handed.has_value(); }, 10'000));
    EXPECT_EQ(handed->outcome, Outcome::ownerQuit) << handed->text;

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
                         answer({});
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
