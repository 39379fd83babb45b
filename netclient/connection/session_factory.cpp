/*
 * Keeps a mutex-guarded table from request kind to the callable that makes the session's owner.
 * The static methods forward to the table of the process-wide connection service, and Find hands
 * out a copy, so the caller runs the factory after the lock is gone.
 */
#include "netclient/connection/session_factory.h"

#include "netclient/connection/connection_service.h"

namespace tarvex::netclient {

void SessionFactory::Register(std::string name, Factory factory) {
  ConnectionService::Instance().Factory().Sessions().Add(std::move(name), std::move(factory));
}

void SessionFactory::Unregister(std::string_view name) {
  ConnectionService::Instance().Factory().Sessions().Remove(name);
}

void SessionFactory::Add(std::string name, Factory factory) {
  std::lock_guard lock(mutex_);
  if (factory) {
    factories_[std::move(name)] = std::move(factory);
  } else {
    factories_.erase(name);
  }
}

void SessionFactory::Remove(std::string_view name) {
  std::lock_guard lock(mutex_);
  // Looked up first because erasing a std::map entry by string_view key needs C++23.
  if (auto entry = factories_.find(name); entry != factories_.end()) factories_.erase(entry);
}

void SessionFactory::Clear() {
  std::lock_guard lock(mutex_);
  factories_.clear();
}

bool SessionFactory::Has(std::string_view name) const {
  std::lock_guard lock(mutex_);
  return factories_.find(name) != factories_.end();
}

SessionFactory::Factory SessionFactory::Find(std::string_view name) const {
  std::lock_guard lock(mutex_);
  auto entry = factories_.find(name);
  return entry == factories_.end() ? Factory() : entry->second;
}

}  // namespace tarvex::netclient
