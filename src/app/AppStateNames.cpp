// The public names that projects keep across their links, and the readable ones users choose.
#include "app/AppState.h"
#include "app/NameReconciliation.h"
#include "app/StatusTexts.h"
#include "platform/StateLog.h"
#include "service/ProvisionError.h"

#include <QPointer>

namespace {

const QString namingStatus = QStringLiteral("Naming link\u2026");

// The service's answer to a mint on a name it does not hold for us.
constexpr qint64 nameNotHeldStatus = 404;

} // namespace

QCoro::Task<std::optional<RemoteName>> AppState::reserveQuietly() {
    try {
        const CancelToken cancel = requests_;
        QCoro::Task<RemoteName> reserving = provisioner_.reserveName(std::nullopt, cancel);
        co_return co_await reserving;
    } catch (const UserFacingError& error) {
        // The link is made without a name; a rejected install shows with the mint that follows.
        qCInfo(stateLog, "No public name reserved: %s", qUtf8Printable(error.description()));
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<RemoteName>> AppState::nameForShare(QString project) {
    const QPointer<QObject> alive = lifetime_.get();
    if (const std::optional<ProjectName> own = projectNames_.of(project)) {
        // Two apps of one project: the first keeps the name, the second gets a link of its own.
        const bool inUse = std::any_of(links_.cbegin(), links_.cend(), [&](const ShareLink& l) {
            return l.host == own->name.host;
        });
        co_return inUse ? std::nullopt : std::optional(own->name);
    }
    // A link without a project keeps no name.
    if (project.isEmpty())
        co_return std::nullopt;
    QCoro::Task<std::optional<RemoteName>> reserving = reserveQuietly();
    const std::optional<RemoteName> reserved = co_await reserving;
    if (!alive || !reserved)
        co_return std::nullopt;
    projectNames_.set({project, *reserved});
    co_return reserved;
}

QCoro::Task<std::optional<RemoteLink>> AppState::mintForProject(qint64 port, QString project) {
    const QPointer<QObject> alive = lifetime_.get();
    QCoro::Task<std::optional<RemoteName>> naming = nameForShare(project);
    std::optional<RemoteName> name = co_await naming;
    if (!alive)
        co_return std::nullopt;
    QCoro::Task<Minted> minting =
        mintOrReport(port, name ? std::optional(name->name) : std::nullopt);
    Minted minted = co_await minting;
    // The service lost the name (its state was reset): the project takes a new one.
    if (alive && minted.nameRefused == nameNotHeldStatus) {
        projectNames_.remove(project);
        QCoro::Task<std::optional<RemoteName>> renaming = nameForShare(project);
        name = co_await renaming;
        if (!alive)
            co_return std::nullopt;
        QCoro::Task<Minted> again =
            mintOrReport(port, name ? std::optional(name->name) : std::nullopt);
        minted = co_await again;
    }
    // A link of ours that this run no longer knows holds the name: a plain link this time.
    if (alive && minted.nameRefused) {
        QCoro::Task<Minted> plain = mintOrReport(port);
        minted = co_await plain;
    }
    co_return minted.link;
}

void AppState::releaseName(const QString& name) {
    const Provisioner provisioner = provisioner_;
    const CancelToken cancel = requests_;
    startDetached(
        [](Provisioner self, QString released, CancelToken token) -> QCoro::Task<> {
            try {
                QCoro::Task<> releasing = self.releaseName(released, token);
                co_await releasing;
            } catch (const UserFacingError& error) {
                qCInfo(stateLog, "Name %s not given up yet: %s", qUtf8Printable(released),
                       qUtf8Printable(error.description()));
            }
        }(provisioner, name, cancel),
        "releaseName");
}

void AppState::nameLink(const ShareLink& link, const QString& name, Handover handover) {
    if (!configured_) {
        publish(statusMessage_, StatusTexts::tunnelNotReady);
        return;
    }
    if (isBusy_)
        return;
    OverlapGuard busy = holdBusy();
    publish(statusMessage_, namingStatus);
    startDetached(runNaming(std::move(busy), link, name.trimmed(), handover), "nameLink");
}

QCoro::Task<> AppState::runNaming(OverlapGuard busy, ShareLink old, QString name,
                                  Handover handover) {
    const OverlapGuard running = std::move(busy);
    const QPointer<QObject> alive = lifetime_.get();
    std::optional<RemoteName> reserved;
    std::optional<QString> failure;
    bool unauthorized = false;
    try {
        const CancelToken cancel = requests_;
        QCoro::Task<RemoteName> reserving = provisioner_.reserveName(name, cancel);
        reserved = co_await reserving;
    } catch (const ProvisionError& error) {
        unauthorized = error.kind() == ProvisionError::Kind::unauthorized;
        failure = error.description();
    } catch (const UserFacingError& error) {
        failure = error.description();
    }
    if (!alive)
        co_return;
    if (unauthorized) {
        handleUnauthorized();
        co_return;
    }
    if (!reserved) {
        qCInfo(stateLog, "Name %s not given: %s", qUtf8Printable(name), qUtf8Printable(*failure));
        publish(statusMessage_, failure);
        co_return;
    }
    const std::optional<ProjectName> previous = projectNames_.of(old.project);
    if (reserved->host == old.host) {
        projectNames_.set({old.project, *reserved});
        publish(statusMessage_, std::nullopt);
        co_return;
    }
    QCoro::Task<Minted> minting = mintOrReport(old.port, reserved->name);
    const Minted minted = co_await minting;
    if (!alive)
        co_return;
    if (!minted.link) {
        if (minted.nameRefused)
            publish(statusMessage_, minted.refusal);
        co_return;
    }
    projectNames_.set({old.project, *reserved});
    QCoro::Task<bool> retiring = retire(old);
    if (!co_await retiring)
        co_return;
    // The project's former name goes, unless another link of ours is still on it.
    const bool stillUsed =
        previous && std::any_of(links_.cbegin(), links_.cend(),
                                [&](const ShareLink& l) { return l.host == previous->name.host; });
    if (previous && previous->name.name != reserved->name && !stillUsed)
        releaseName(previous->name.name);
    QCoro::Task<> handing = handOver(*minted.link, old.project, handover, old.paths);
    co_await handing;
}

QCoro::Task<bool> AppState::reconcileNames() {
    const QPointer<QObject> alive = lifetime_.get();
    NamesResponse remote;
    try {
        const CancelToken cancel = requests_;
        QCoro::Task<NamesResponse> listing = provisioner_.names(cancel);
        remote = co_await listing;
    } catch (const ProvisionError& error) {
        if (error.kind() == ProvisionError::Kind::unauthorized)
            co_return false;
        // A service without names, or one that failed: the names stay as they are this run.
        qCInfo(stateLog, "Names not reconciled: %s", qUtf8Printable(error.description()));
        co_return true;
    } catch (const UserFacingError& error) {
        qCInfo(stateLog, "Names not reconciled: %s", qUtf8Printable(error.description()));
        co_return true;
    }
    if (!alive)
        co_return true;
    // Read only now: names taken while the listing was on its way count.
    const NameReconciliation merged =
        NameReconciliation::merge(projectNames_.all(), remote.names, links_);
    projectNames_.replaceAll(merged.kept);
    // A share in progress may be about to use a name the listing did not know yet.
    if (!isBusy_) {
        for (const QString& name : merged.orphans)
            releaseName(name);
    }
    co_return true;
}
