/*
 * Counts the connections of each client key that are not yet authenticated, and refuses one past
 * perClient. Each admitted connection holds a Place; its count is dropped once, either by Release
 * or by the Place's destructor while it is still listed in byPeer. State is shared, so places that
 * outlive this object still find their maps.
 */
#include "access/unauthenticated_connections.h"

#include <map>
#include <mutex>
#include <utility>

#include "access/address_key.h"

namespace velmar::access {

struct UnauthenticatedConnections::State {
  std::mutex mutex;
  std::map<std::string, std::size_t> counts;  // by client
  // Several places may share one peer string; the pointers are not owning, since the returned
  // shared_ptr keeps each Place alive.
  std::multimap<std::string, Place*> byPeer;  // the places still counted
};

struct UnauthenticatedConnections::Place {
  // Spelt out for compilers without parenthesised aggregate initialisation (clang, which
  // builds the fuzz targets).
  Place(std::shared_ptr<State> owner, std::string clientKey, std::string clientPeer)
      : state(std::move(owner)), key(std::move(clientKey)), peer(std::move(clientPeer)) {}
  Place(const Place&) = delete;
  Place& operator=(const Place&) = delete;

  std::shared_ptr<State> state;
  std::string key;
  std::string peer;

  ~Place() {
    std::lock_guard lock(state->mutex);
    // The destructor looks for itself among its peer's entries; if Release already removed it,
    // nothing matches and the count is not dropped twice.
    const auto [first, last] = state->byPeer.equal_range(peer);
    for (auto it = first; it != last; ++it) {
      if (it->second != this) continue;
      state->byPeer.erase(it);
      release(*state, key);
      return;
    }
  }

  static void release(State& state, const std::string& key) {
    const auto count = state.counts.find(key);
    // A key is erased at zero, so the map does not keep clients that are gone.
    if (count != state.counts.end() && --count->second == 0) state.counts.erase(count);
  }
};

UnauthenticatedConnections::UnauthenticatedConnections(std::size_t perClient)
    : perClient_(perClient), state_(std::make_shared<State>()) {}

std::shared_ptr<void> UnauthenticatedConnections::Admit(const std::string& peer) {
  std::string key = LimitKeyOf(peer);
  std::lock_guard lock(state_->mutex);
  std::size_t& count = state_->counts[key];
  // A perClient of 0 means no limit; with perClient 2, the third connection under one key gets
  // null.
  if (perClient_ != 0 && count >= perClient_) return nullptr;
  ++count;
  auto place = std::make_shared<Place>(state_, std::move(key), peer);
  state_->byPeer.emplace(peer, place.get());
  return place;
}

void UnauthenticatedConnections::Release(const std::string& peer) {
  std::lock_guard lock(state_->mutex);
  // Release settles whichever place of that peer the multimap finds first.
  const auto it = state_->byPeer.find(peer);
  if (it == state_->byPeer.end()) return;
  Place::release(*state_, it->second->key);
  state_->byPeer.erase(it);
}

std::size_t UnauthenticatedConnections::Count(const std::string& peer) const {
  std::lock_guard lock(state_->mutex);
  const auto it = state_->counts.find(LimitKeyOf(peer));
  return it == state_->counts.end() ? 0 : it->second;
}

}  // namespace velmar::access
