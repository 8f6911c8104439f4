/*
 * Keeps a process-wide table of service factories and lets client conversations connect to them by
 * name. Registering, unregistering and scoped replacement go through swap_service, while OpenLink
 * looks a factory up and calls it to make the conversation, which the client then owns. Removing a
 * service therefore stops new connections but does not close a conversation that is already open.
 */
#include "platform/dde/dde.h"

#include <map>
#include <mutex>
#include <utility>

namespace platform {

namespace {

using Key = std::pair<QString, QString>;

struct Registry {
    std::mutex mutex;
    std::map<Key, DdeServiceFactory> services;
};

Registry& registry() {
    static Registry r;
    return r;
}

// DDE names are not case-sensitive.
Key key_of(const QString& service, const QString& topic) {
    return {service.toCaseFolded(), topic.toCaseFolded()};
}

// Returns a copy, so the caller runs the factory after the lock is released; a factory that
// registers a service itself would otherwise lock the same mutex twice.
DdeServiceFactory find_service(const QString& service, const QString& topic) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    const auto it = r.services.find(key_of(service, topic));
    return it == r.services.end() ? DdeServiceFactory() : it->second;
}

DdeServiceFactory swap_service(const QString& service, const QString& topic,
                               DdeServiceFactory factory) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    DdeServiceFactory& slot = r.services[key_of(service, topic)];
    std::swap(slot, factory);
    // An empty factory means no service, so its entry goes, including one that operator[] has just
    // made for an unknown name.
    if (!slot) r.services.erase(key_of(service, topic));
    return factory;
}

}  // namespace

void register_dde_service(const QString& service, const QString& topic, DdeServiceFactory factory) {
    swap_service(service, topic, std::move(factory));
}

void unregister_dde_service(const QString& service, const QString& topic) {
    swap_service(service, topic, {});
}

ScopedDdeService::ScopedDdeService(const QString& service, const QString& topic,
                                   DdeServiceFactory factory)
    : service_(service),
      topic_(topic),
      previous_(swap_service(service, topic, std::move(factory))) {}

// Scopes over the same names must end in reverse order, or an older factory replaces a newer one.
ScopedDdeService::~ScopedDdeService() {
    swap_service(service_, topic_, std::move(previous_));
}

TDdeClientConv::TDdeClientConv(QObject* AOwner) : QObject(AOwner) {}

TDdeClientConv::~TDdeClientConv() {
    CloseLink();
}

bool TDdeClientConv::SetLink(const QString& Service, const QString& Topic) {
    // OpenLink returns early while a conversation exists, so the old one must end before the names
    // change.
    CloseLink();
    FDdeService = Service;
    FDdeTopic = Topic;
    if (FConnectMode == ddeManual) return true;
    return OpenLink();
}

bool TDdeClientConv::OpenLink() {
    if (FConv) return true;
    if (FDdeService.isEmpty() || FDdeTopic.isEmpty()) return false;
    const DdeServiceFactory factory = find_service(FDdeService, FDdeTopic);
    if (!factory) return false;
    FConv = factory();
    return FConv != nullptr;
}

void TDdeClientConv::CloseLink() {
    FConv.reset();
}

bool TDdeClientConv::ExecuteMacro(const QString& Cmd, bool WaitFlg) {
    Q_UNUSED(WaitFlg);
    return FConv && FConv->execute(Cmd);
}

}  // namespace platform
