/*
 * Shows notices through the desktop notification server over D-Bus, without ever blocking. The
 * first post asks the server whether it reads markup, and posts made meanwhile wait in `waiting_`
 * until the answer comes. For each identifier, `send` allows one Notify call at a time, so the
 * server's id for that identifier is known before a newer notice replaces it. Server signals carry
 * that id, and `targets_` maps it back to the target a click opens. A closed notice is forgotten.
 */
#include "desktop/Notifier.h"

#include "model/MainThread.h"
#include "foundation/Log.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

namespace keldwick {

namespace {

const QString service = QStringLiteral("org.freedesktop.Notifications");
const QString path = QStringLiteral("/org/freedesktop/Notifications");
const QString interface = QStringLiteral("org.freedesktop.Notifications");
const QString defaultAction = QStringLiteral("default");

QDBusMessage serverCall(const QString& method) {
    return QDBusMessage::createMethodCall(service, path, interface, method);
}

}  // namespace

Notifier::Notifier(QDBusConnection bus, QObject* parent) : QObject(parent), bus_(std::move(bus)) {
    assertMainThread();
    // Servers send these signals to every listener; ids of notices not ours are ignored.
    bus_.connect(service, path, interface, QStringLiteral("ActionInvoked"), this,
                 SLOT(actionInvoked(uint, QString)));
    bus_.connect(service, path, interface, QStringLiteral("NotificationClosed"), this,
                 SLOT(notificationClosed(uint, uint)));
}

// Each character is escaped on its own, so "<b>&x" becomes "&lt;b&gt;&amp;x", and an "&" already
// present is escaped again.
QString Notifier::bodyText(const std::string& body, bool serverReadsMarkup) {
    QString text = QString::fromStdString(body);
    if (!serverReadsMarkup) {
        return text;
    }
    QString escaped;
    escaped.reserve(text.size());
    for (QChar c : text) {
        if (c == u'&') {
            escaped += QStringLiteral("&amp;");
        } else if (c == u'<') {
            escaped += QStringLiteral("&lt;");
        } else if (c == u'>') {
            escaped += QStringLiteral("&gt;");
        } else {
            escaped += c;
        }
    }
    return escaped;
}

void Notifier::post(const std::string& identifier, const std::string& title, const std::string& body,
                    Target target) {
    assertMainThread();
    if (!isEnabled) {
        return;
    }
    Notice notice{identifier, title, body, target};
    // `bodyMarkup_` stays empty after a failed capabilities call, so each later post asks the
    // server again.
    if (!bodyMarkup_) {
        waiting_.push_back(std::move(notice));
        askCapabilities();
        return;
    }
    send(notice);
}

void Notifier::askCapabilities() {
    // Only one capabilities call is out at a time; posts made while it runs only join `waiting_`.
    if (askingCapabilities_) {
        return;
    }
    askingCapabilities_ = true;
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(serverCall(QStringLiteral("GetCapabilities"))), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
        call->deleteLater();
        askingCapabilities_ = false;
        QDBusPendingReply<QStringList> reply = *call;
        if (reply.isError()) {
            // No server now: the posts made meanwhile are dropped, a later post asks again.
            waiting_.clear();
            serverFailed(reply.error().message());
            return;
        }
        bodyMarkup_ = reply.value().contains(QStringLiteral("body-markup"));
        // Swapped out so `waiting_` is empty once the held posts are sent, in the order they were
        // posted.
        std::deque<Notice> waiting;
        waiting.swap(waiting_);
        for (const Notice& notice : waiting) {
            send(notice);
        }
    });
}

void Notifier::send(const Notice& notice) {
    // A new identifier gets an entry with id 0, which asks the server for a fresh notice instead
    // of a replacement.
    Shown& shown = shown_[notice.identifier];
    if (shown.sending) {
        // The server's id for the notice being sent is needed to replace it: wait for it.
        shown.next = notice;
        return;
    }
    shown.sending = true;

    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("keldwick"));
    QDBusMessage call = serverCall(QStringLiteral("Notify"));
    // Notify's arguments in order: application name, id to replace (0 for none), icon, summary,
    // body, action key and label pairs, hints, and an expiry of -1 (the server's default).
    call << QStringLiteral("Keldwick") << shown.id << QString() << QString::fromStdString(notice.title)
         << bodyText(notice.body, *bodyMarkup_) << QStringList{defaultAction, QStringLiteral("Open")} << hints
         << int32_t{-1};

    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, identifier = notice.identifier, target = notice.target](QDBusPendingCallWatcher* finished) {
                finished->deleteLater();
                Shown& shown = shown_[identifier];
                shown.sending = false;
                QDBusPendingReply<uint> reply = *finished;
                if (reply.isError()) {
                    serverFailed(reply.error().message());
                } else {
                    // The server may answer with a new id instead of replacing; the old id's
                    // target is dropped so a click on it opens nothing.
                    if (shown.id != 0 && shown.id != reply.value()) {
                        targets_.erase(shown.id);
                    }
                    shown.id = reply.value();
                    targets_[shown.id] = target;
                }
                // The waiting notice goes out only after the reply, so it carries the id just
                // learned; after an error the id stays as it was.
                if (shown.next) {
                    Notice next = std::move(*shown.next);
                    shown.next.reset();
                    send(next);
                }
            });
}

void Notifier::serverFailed(const QString& error) {
    // Logged at most once for the watcher's life; `loggedFailure_` is never reset.
    if (loggedFailure_) {
        return;
    }
    loggedFailure_ = true;
    Log::notice("notifications", "Notices can't be shown: " + error.toStdString());
}

void Notifier::actionInvoked(uint id, const QString& actionKey) {
    assertMainThread();
    auto found = targets_.find(id);
    // Only the "default" action, the one sent with the label "Open", opens a target.
    if (found == targets_.end() || actionKey != defaultAction) {
        return;
    }
    if (onOpen) {
        onOpen(found->second);
    }
}

void Notifier::notificationClosed(uint id, uint) {
    assertMainThread();
    targets_.erase(id);
    // Forgotten once closed, so notices under fresh identifiers don't pile up here.
    for (auto entry = shown_.begin(); entry != shown_.end();) {
        Shown& shown = entry->second;
        if (shown.id == id) {
            // A later post under this identifier then makes a new notice instead of replacing one
            // already closed.
            shown.id = 0;
            // An entry with a call out or a notice waiting is kept, so the waiting notice is still
            // sent.
            if (!shown.sending && !shown.next) {
                entry = shown_.erase(entry);
                continue;
            }
        }
        ++entry;
    }
}

}  // namespace keldwick
