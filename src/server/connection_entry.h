#pragma once

#include <pthread.h>

#include <cstddef>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "server/listener.h"
#include "server/thread_stack.h"

namespace velmar::server {

// A connection the listener has started a thread for, from its start until that thread has
// been joined (the thread runs on `stack`, so the entry may only go after the join).
struct ConnectionEntry {
  Listener* owner = nullptr;
  std::string address;  // the client's address, without the port
  std::unique_ptr<Stream> stream;
  std::shared_ptr<const std::vector<Service>> services;
  std::size_t service = 0;
  std::shared_ptr<void> admission;  // what the admission gate gave, held while it runs
  std::size_t descriptors = 0;      // as counted against the budget
  ThreadStack stack;
  pthread_t thread{};
  std::list<ConnectionEntry>::iterator self;
};

}  // namespace velmar::server
