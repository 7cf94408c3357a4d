// A service that a higher layer installs and lower code calls through: the seam by which a
// layer reaches code that depends on it. Any thread may call through it while another installs.
#pragma once

#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>

namespace vlt {

template <typename Service>
class ServiceSlot {
 public:
  // The installed service, or an empty pointer when none is.
  std::shared_ptr<Service> Get() const {
    std::lock_guard lock(mutex_);
    return service_;
  }

  // Installs a service (an empty pointer removes it) and returns the one it replaces.
  std::shared_ptr<Service> Install(std::shared_ptr<Service> service) {
    std::lock_guard lock(mutex_);
    std::swap(service_, service);
    return service;
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<Service> service_;
};

// Installs a service for as long as it lives and then puts back the one it replaced, however
// the scope is left (a failed test assertion included).
template <typename Service>
class ScopedService {
 public:
  ScopedService(ServiceSlot<Service>& slot, std::type_identity_t<std::shared_ptr<Service>> service)
      : slot_(slot), previous_(slot.Install(std::move(service))) {}
  ~ScopedService() { slot_.Install(std::move(previous_)); }

  ScopedService(const ScopedService&) = delete;
  ScopedService& operator=(const ScopedService&) = delete;

 private:
  ServiceSlot<Service>& slot_;
  std::shared_ptr<Service> previous_;
};

}  // namespace vlt
