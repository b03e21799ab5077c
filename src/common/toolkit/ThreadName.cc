/*
 * Keeps one heap-allocated string per thread under a lazily created pthread key, so naming a
 * thread and reading its name take no lock.
 */
#include "common/toolkit/ThreadName.h"

#include <pthread.h>

namespace {

pthread_key_t name_key;
pthread_once_t name_once = PTHREAD_ONCE_INIT;

void NameKeyDestructor(void* value) { delete static_cast<std::string*>(value); }

void NameKeyCreateOnce() { pthread_key_create(&name_key, NameKeyDestructor); }

}  // namespace

void ThreadName::SetCurrent(std::string name) {
  pthread_once(&name_once, NameKeyCreateOnce);
  auto* old = static_cast<std::string*>(pthread_getspecific(name_key));
  // Reusing the stored string leaves the key's pointer unchanged and frees nothing that must be
  // replaced.
  if (old) {
    *old = std::move(name);
    return;
  }
  pthread_setspecific(name_key, new std::string(std::move(name)));
}

const char* ThreadName::Current() {
  pthread_once(&name_once, NameKeyCreateOnce);
  auto* name = static_cast<std::string*>(pthread_getspecific(name_key));
  return name ? name->c_str() : nullptr;
}
