#include "shell/InstanceBus.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QTimer>
#include <QUrl>

namespace keldwick {

namespace {

// The bus's own default: the owner answers once it has judged the items, and at the latest
// after judgeWaitMs (see below), so only an owner that is hung runs into it; a shorter wait on a busy machine started a second instance whose
// "already running" alert stood beside the move the owner went on to make.
constexpr int handOverTimeoutMs = 25'000;

}  // namespace

InstanceBus::InstanceBus(QDBusConnection bus, QObject* parent) : QObject(parent), bus_(std::move(bus)) {}

InstanceBus::Claim InstanceBus::claim() {
    if (!bus_.isConnected() || !bus_.interface()) return Claim::noBus;
    // The object first: a launch that sees the name taken calls it at once.
    const QString path = QString::fromLatin1(objectPath);
    const bool registered = bus_.registerObject(path, this, QDBusConnection::ExportScriptableSlots);
    const auto reply = bus_.interface()->registerService(QString::fromLatin1(serviceName),
                                                         QDBusConnectionInterface::DontQueueService,
                                                         QDBusConnectionInterface::DontAllowReplacement);
    if (reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered) return Claim::owner;
    if (registered) bus_.unregisterObject(path);
    return reply.isValid() ? Claim::taken : Claim::noBus;
}

namespace {

// The owner's name is taken but its object isn't there yet: it is still starting.
bool ownerStarting(const QDBusError& error) {
    return error.type() == QDBusError::UnknownObject || error.type() == QDBusError::UnknownMethod ||
           error.type() == QDBusError::UnknownInterface;
}

constexpr int startingOwnerRetryMs = 100;

}  // namespace

void InstanceBus::handOver(const QStringList& moveUris, std::function<void(HandOver)> done) {
    const QString method = moveUris.isEmpty() ? QStringLiteral("ShowPanel") : QStringLiteral("MoveToDrive");
    QDBusMessage message = QDBusMessage::createMethodCall(QString::fromLatin1(serviceName),
                                                          QString::fromLatin1(objectPath),
                                                          QString::fromLatin1(serviceName), method);
    if (!moveUris.isEmpty()) message << moveUris;
    call(message, std::chrono::steady_clock::now() + std::chrono::milliseconds(startingOwnerWaitMs), std::move(done));
}

void InstanceBus::call(const QDBusMessage& message, std::chrono::steady_clock::time_point giveUpAt,
                       std::function<void(HandOver)> done) {
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(message, handOverTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, watcher, message, giveUpAt, done = std::move(done)]() mutable {
                watcher->deleteLater();
                const QDBusMessage reply = watcher->reply();
                if (!watcher->isError()) {
                    HandOver delivered{HandOver::Outcome::delivered, {}};
                    if (!reply.arguments().isEmpty())
                        delivered.text = reply.arguments().front().toString().toStdString();
                    done(std::move(delivered));
                    return;
                }
                const QDBusError error = watcher->error();
                if (error.name() == QLatin1String(refusedError)) {
                    done(HandOver{HandOver::Outcome::refused, error.message().toStdString()});
                    return;
                }
                if (ownerStarting(error) && std::chrono::steady_clock::now() < giveUpAt) {
                    QTimer::singleShot(startingOwnerRetryMs, this, [this, message, giveUpAt, done = std::move(done)] {
                        call(message, giveUpAt, std::move(done));
                    });
                    return;
                }
                qWarning("keldwick: the running instance did not answer: %s", qPrintable(error.message()));
                const bool gone = error.type() == QDBusError::ServiceUnknown ||
                                  error.name() == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner");
                done(HandOver{gone ? HandOver::Outcome::noOwner : HandOver::Outcome::undelivered,
                              error.message().toStdString()});
            });
}

// The caller's answer goes out when a bus slot returns, so the work waits for the event
// loop: a move's planning or a panel being built never holds a launcher past its wait.
void InstanceBus::ShowPanel() {
    QMetaObject::invokeMethod(this, [this] { emit showPanelRequested(); }, Qt::QueuedConnection);
}

std::vector<std::string> InstanceBus::localPaths(const QStringList& uris) {
    std::vector<std::string> paths;
    for (const QString& uri : uris) {
        const QUrl url(uri, QUrl::StrictMode);
        if (!url.isValid() || url.scheme() != QLatin1String("file")) continue;
        // A file URI naming another host is not on this computer.
        if (!url.host().isEmpty() && url.host() != QLatin1String("localhost")) continue;
        // Decoded to bytes here, not through a string: a name need not be UTF-8.
        const QByteArray path = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
        if (path.startsWith('/')) paths.emplace_back(path.constData(), static_cast<size_t>(path.size()));
    }
    return paths;
}

void InstanceBus::requestMove(const QStringList& uris, MoveAnswer answer) {
    std::vector<std::string> paths = localPaths(uris);
    if (paths.empty()) {
        answer(std::string("None of these items is on this computer, so none of them can move to the drive."));
        return;
    }
    QMetaObject::invokeMethod(
        this, [this, paths = std::move(paths), answer = std::move(answer)] { emit moveRequested(paths, answer); },
        Qt::QueuedConnection);
}

QString InstanceBus::MoveToDrive(const QStringList& uris, const QDBusMessage& message) {
    message.setDelayedReply(true);
    // One reply: the judgement, or once judging takes long (other work runs, the journal
    // is held), the line that the move is kept.
    auto replied = std::make_shared<bool>(false);
    QDBusConnection bus = bus_;
    auto send = [replied, bus, message](const QDBusMessage& reply) mutable {
        if (*replied) return;
        *replied = true;
        bus.send(reply);
    };
    QTimer::singleShot(judgeWaitMs_, this, [send, message]() mutable {
        send(message.createReply(QStringLiteral("Keldwick will move them once it's done with what it's doing.")));
    });
    requestMove(uris, [send, message](const std::optional<std::string>& refusal) mutable {
        if (refusal) {
            send(message.createErrorReply(QString::fromLatin1(refusedError), QString::fromStdString(*refusal)));
        } else {
            send(message.createReply(QString()));
        }
    });
    return {};
}

}  // namespace keldwick
