/*
 * Checks an appcast feed for a newer version, downloads its archive, and checks the archive's
 * length and signature before offering or installing it. Control runs startUpdater → timer → check
 * → fetch(feed) → feedArrived → fetch(archive) → archiveArrived. From there it either installs at
 * once through startInstall or hands the update to the delegate and emits updateShown, and
 * installUpdate later installs it or opens its page. The flags started_, checking_ and installing_
 * gate every step, and canCheck is derived from them. Everything runs on the main thread except
 * the installer, whose result comes back through the relay.
 */
#include "desktop/UpdateController.h"

#include "desktop/EdSignature.h"
#include "model/BackgroundExecutor.h"
#include "model/MainThread.h"
#include "model/PreferenceKeys.h"

#include <QDesktopServices>
#include <QGuiApplication>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace keldwick {

namespace {

const std::string automaticKey(PreferenceKeys::automaticChecks.name);
const std::string downloadsKey(PreferenceKeys::automaticDownloads.name);
// The first background check comes a minute after start, later ones a day (86400 s) apart, and any
// single transfer stalls out after a minute.
constexpr int firstCheckMs = 60 * 1000;
constexpr int checkIntervalMs = 86400 * 1000;
constexpr int transferTimeoutMs = 60 * 1000;

// What the updater opens or downloads comes only over https: a feed may be replayed with
// a genuinely signed archive, and its links must not send the user to a local file, a
// share or a page anyone on the way could change.
bool isHttps(const QUrl& url) {
    // A non-empty host is required, so an https URL with no host is refused as well.
    return url.isValid() && url.scheme() == QStringLiteral("https") && !url.host().isEmpty();
}

QString notHttps(const QUrl& url) {
    return QStringLiteral("%1 isn't an https address").arg(url.toDisplayString());
}

}  // namespace

UpdateController::UpdateController(QUrl feed, QString publicKey, QString currentVersion,
                                   UpdateUserDriverDelegate* delegate, std::shared_ptr<Preferences> store, QObject* parent)
    : QObject(parent),
      openPage([](const QUrl& url) { QDesktopServices::openUrl(url); }),
      hasFocus([] { return QGuiApplication::applicationState() == Qt::ApplicationActive; }),
      feed_(std::move(feed)),
      publicKey_(std::move(publicKey)),
      currentVersion_(std::move(currentVersion)),
      delegate_(delegate),
      store_(std::move(store)),
      relay_(this),
      work_(ThreadPoolExecutor::shared(), relay_.shared()) {
    assertMainThread();
    if (store_ != nullptr) {
        auto isOn = [this](const PreferenceKey& key) {
            // Each preference is stored as text. Only "true" turns it on, and a missing value
            // falls back to the key's absent text.
            return store_->value(std::string(key.name)).value_or(std::string(key.absent)) == "true";
        };
        automaticChecks_ = isOn(PreferenceKeys::automaticChecks);
        automaticDownloads_ = isOn(PreferenceKeys::automaticDownloads);
    }
    // Single-shot and restarted with the daily interval after each firing, so the first wait is a
    // minute and every later one is a day.
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, [this] {
        checkForUpdatesInBackground();
        timer_.start(checkIntervalMs);
    });
}

void UpdateController::startUpdater() {
    assertMainThread();
    // A second call does nothing, so the timer is never scheduled twice.
    if (started_) {
        return;
    }
    started_ = true;
    setCanCheck(true);
    schedule();
}

void UpdateController::schedule() {
    if (started_ && automaticChecks_) {
        // An already running countdown is left alone, so switching checks on again doesn't pull
        // the next check forward to one minute.
        if (!timer_.isActive()) {
            timer_.start(firstCheckMs);
        }
    } else {
        // Turning checks off, or not having started, stops any pending check.
        timer_.stop();
    }
}

bool UpdateController::automaticallyChecksForUpdates() const {
    return automaticChecks_;
}

void UpdateController::setAutomaticallyChecksForUpdates(bool on) {
    assertMainThread();
    automaticChecks_ = on;
    if (store_ != nullptr) {
        store_->setValue(automaticKey, on ? "true" : "false");
    }
    schedule();
}

void UpdateController::setInstaller(Installer installer) {
    assertMainThread();
    installer_ = std::move(installer);
}

bool UpdateController::automaticallyDownloadsUpdates() const {
    // Automatic downloads only count when an installer can be used. Otherwise the verified archive
    // waits for the user.
    return automaticDownloads_ && canInstall();
}

void UpdateController::setAutomaticallyDownloadsUpdates(bool on) {
    assertMainThread();
    automaticDownloads_ = on;
    if (store_ != nullptr) {
        store_->setValue(downloadsKey, on ? "true" : "false");
    }
}

void UpdateController::checkForUpdates() {
    assertMainThread();
    // An update found already is shown as it is, not looked for and downloaded again.
    if (found_ && started_ && !checking_ && !installing_) {
        userInitiated_ = true;
        delegate_->standardUserDriverWillHandleShowingUpdate(true, *found_);
        emit updateShown(*found_);
        return;
    }
    check(true);
}

void UpdateController::checkForUpdatesInBackground() {
    check(false);
}

void UpdateController::check(bool userInitiated) {
    assertMainThread();
    // A check before startUpdater, or during another check or an install, is dropped rather than
    // queued.
    if (!started_ || checking_ || installing_) {
        return;
    }
    checking_ = true;
    userInitiated_ = userInitiated;
    setCanCheck(false);
    fetch(
        feed_, feedLimit, [this](const QByteArray& feed) { feedArrived(feed); },
        [this](const QString& error) { fail(QStringLiteral("Keldwick couldn't check for updates: ") + error); });
}

void UpdateController::fetch(const QUrl& url, qint64 limit, std::function<void(QByteArray)> then,
                             std::function<void(QString)> failed) {
    QNetworkRequest request(url);
    request.setTransferTimeout(transferTimeoutMs);
    // Every redirect waits for redirectAllowed, which is emitted only for https targets. Any other
    // target is recorded and the reply is aborted.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    QNetworkReply* reply = network_.get(request);
    // Shared so the redirect, progress and finished handlers, which outlive this call, see the
    // same flags.
    auto tooLarge = std::make_shared<bool>(false);
    auto offHttps = std::make_shared<QUrl>();
    connect(reply, &QNetworkReply::redirected, reply, [reply, offHttps](const QUrl& target) {
        if (isHttps(target)) {
            emit reply->redirectAllowed();
        } else {
            *offHttps = target;
            reply->abort();
        }
    });
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply, limit, tooLarge](qint64 received, qint64) {
        // The flag makes the abort happen once, e.g. with a limit of 1000, progress of 1200
        // aborts, and later reports do nothing.
        if (received > limit && !*tooLarge) {
            *tooLarge = true;
            reply->abort();
        }
    });
    connect(reply, &QNetworkReply::finished, this,
            [reply, limit, tooLarge, offHttps, then = std::move(then), failed = std::move(failed)] {
                // The reply is deleted after this handler returns, not inside its own signal.
                reply->deleteLater();
                // The abort reasons are checked first, since an aborted reply also carries a
                // cancellation error that would hide why it stopped.
                if (!offHttps->isEmpty()) {
                    failed(QStringLiteral("it was sent on to %1, which isn't an https address")
                               .arg(offHttps->toDisplayString()));
                } else if (*tooLarge) {
                    failed(QStringLiteral("%1 is larger than %2 bytes").arg(reply->url().toDisplayString()).arg(limit));
                } else if (reply->error() != QNetworkReply::NoError) {
                    failed(reply->errorString());
                } else {
                    then(reply->readAll());
                }
            });
}

void UpdateController::feedArrived(const QByteArray& feed) {
    std::optional<AppcastItem> update;
    try {
        update = Appcast::newest(Appcast::parse(feed), currentVersion_);
    } catch (const AppcastError& error) {
        fail(QStringLiteral("The update feed can't be read: ") + QString::fromStdString(error.what()));
        return;
    }
    if (!update) {
        // A background check that finds nothing stays silent.
        if (userInitiated_) {
            emit noUpdateFound();
        }
        finish();
        return;
    }
    // The signature, the archive's scheme and the page's scheme are all checked before anything is
    // downloaded.
    if (update->signature.isEmpty()) {
        fail(QStringLiteral("Keldwick %1 isn't signed, so it won't be offered.").arg(update->displayVersion));
        return;
    }
    if (!isHttps(update->archive)) {
        fail(QStringLiteral("Keldwick %1 won't be downloaded: %2.").arg(update->displayVersion, notHttps(update->archive)));
        return;
    }
    if (!update->link.isEmpty() && !isHttps(update->link)) {
        fail(QStringLiteral("Keldwick %1 won't be offered: its page %2.").arg(update->displayVersion, notHttps(update->link)));
        return;
    }
    fetch(
        update->archive, archiveLimit,
        [this, update = *update](const QByteArray& archive) { archiveArrived(update, archive); },
        [this](const QString& error) { fail(QStringLiteral("The update couldn't be downloaded: ") + error); });
}

void UpdateController::archiveArrived(const AppcastItem& update, const QByteArray& archive) {
    // A negative length means none was given. Otherwise a mismatch fails before the signature is
    // checked, e.g. a length of 5000 against a 4999-byte download.
    if ((update.length >= 0 && update.length != archive.size()) ||
        !EdSignature::verify(archive, update.signature, publicKey_)) {
        fail(QStringLiteral("The download of Keldwick %1 doesn't match its signature, so it won't be offered.")
                 .arg(update.displayVersion));
        return;
    }
    found_ = update;
    archive_ = archive;
    if (automaticallyDownloadsUpdates()) {
        // Installed without asking; the user is offered the relaunch once it is in place.
        checking_ = false;
        delegate_->standardUserDriverDidReceiveUserAttentionForUpdate(update);
        startInstall(update, archive);
        // The worker has its own copies of the item and the archive, so dropping the stored ones
        // doesn't touch the install.
        dismissUpdate();
        return;
    }
    bool handleShowing = true;
    // Only background checks let the delegate hold the update back, and it is told whether the
    // application has focus.
    if (!userInitiated_ && delegate_->supportsGentleScheduledUpdateReminders()) {
        handleShowing = delegate_->standardUserDriverShouldHandleShowingScheduledUpdate(update, hasFocus());
    }
    delegate_->standardUserDriverWillHandleShowingUpdate(handleShowing, update);
    // finish() runs before updateShown, so listeners already see checking allowed again.
    finish();
    if (handleShowing) {
        emit updateShown(update);
    }
}

void UpdateController::installUpdate() {
    assertMainThread();
    if (!found_) {
        return;
    }
    AppcastItem update = *found_;
    delegate_->standardUserDriverDidReceiveUserAttentionForUpdate(update);
    if (canInstall()) {
        startInstall(update, archive_);
    } else {
        // Without an installer the page is opened, or the archive's address when there is no page.
        // feedArrived accepted both only as https.
        openPage(update.link.isEmpty() ? update.archive : update.link);
    }
    dismissUpdate();
}

void UpdateController::startInstall(const AppcastItem& update, const QByteArray& archive) {
    // Installs never overlap. A second request while one runs is ignored.
    if (installing_) {
        return;
    }
    installing_ = true;
    setCanCheck(false);
    // installer_ is copied into the job, so a later setInstaller doesn't change an install already
    // running.
    work_.run<std::string>(
        WorkPriority::user, [install = installer_, update, archive] { return install(update, archive); },
        [this, update](EngineOutcome<std::string> outcome) {
            installing_ = false;
            // Checking is allowed again only if the updater has started and no check runs.
            setCanCheck(started_ && !checking_);
            if (outcome.succeeded()) {
                // The installed version is the one later checks compare with: it is what
                // runs after the relaunch, so it is never offered again.
                currentVersion_ = update.version;
                emit updateInstalled(update, QString::fromStdString(*outcome.value));
            } else {
                emit installFailed(QString::fromStdString(outcome.errorText()));
            }
        });
}

void UpdateController::dismissUpdate() {
    assertMainThread();
    if (!found_) {
        return;
    }
    found_.reset();
    archive_.clear();
    // The delegate hears of a session's end once per found update, and not at all when none is
    // held.
    delegate_->standardUserDriverWillFinishUpdateSession();
}

void UpdateController::fail(const QString& message) {
    // State is reset before checkFailed is emitted, so its handlers can start a new check.
    finish();
    emit checkFailed(message);
}

void UpdateController::finish() {
    checking_ = false;
    // Checking stays off while an install runs.
    setCanCheck(!installing_);
}

void UpdateController::setCanCheck(bool value) {
    // The signal is emitted only on a real change.
    if (canCheck_ != value) {
        canCheck_ = value;
        emit canCheckForUpdatesChanged(value);
    }
}

}  // namespace keldwick
