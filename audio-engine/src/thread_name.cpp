/*
 * Names the calling thread, cut to the 15 bytes Linux allows before the terminator.
 */
#include "audio_engine/thread_name.hpp"

#include <pthread.h>

#include <string>

namespace velmiran::audio {

void name_current_thread(std::string_view name) {
  const std::string truncated(name.substr(0, 15));
  pthread_setname_np(pthread_self(), truncated.c_str());
}

}  // namespace velmiran::audio
