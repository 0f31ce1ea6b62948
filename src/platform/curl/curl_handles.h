// Owned libcurl handles, an easy handle attached to a multi handle for a scope, and the
// transfer loop that drives it under the stop token.
#pragma once

#include <curl/curl.h>

#include <memory>

#include "platform/curl_wait.h"
#include "platform/stop.h"

namespace orvo::platform {

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct MultiDeleter {
  void operator()(CURLM* handle) const { curl_multi_cleanup(handle); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using MultiHandle = std::unique_ptr<CURLM, MultiDeleter>;

// A list of strings for curl's options (header lines, CONNECT_TO entries).
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CurlList = std::unique_ptr<curl_slist, SlistDeleter>;

// Keeps the easy handle in the multi handle for the life of this object. Removing it in the
// middle of a transfer closes its connection or lookup, so an abandoned exchange leaves nothing
// behind.
class MultiAttachment {
 public:
  MultiAttachment(CURLM* multi, CURL* easy)
      : multi_(multi), easy_(easy), code_(curl_multi_add_handle(multi, easy)) {}
  ~MultiAttachment() {
    if (code_ == CURLM_OK) curl_multi_remove_handle(multi_, easy_);
  }
  MultiAttachment(const MultiAttachment&) = delete;
  MultiAttachment& operator=(const MultiAttachment&) = delete;
  CURLMcode code() const { return code_; }

 private:
  CURLM* multi_;
  CURL* easy_;
  CURLMcode code_;
};

// How a transfer loop ended: curl's result, a stop, or a fault of the multi interface.
struct TransferEnding {
  CURLcode result = CURLE_OK;
  bool cancelled = false;
  CURLMcode multi_fault = CURLM_OK;
};

// Drives the transfers of multi until none is running, then reads the result of easy's. Every
// wait includes the stop token, so a stop ends the transfer at once.
inline TransferEnding RunTransfer(CURLM* multi, CURL* easy, const StopToken& stop) {
  for (;;) {
    int running = 0;
    const CURLMcode code = curl_multi_perform(multi, &running);
    if (code != CURLM_OK) return {CURLE_OK, false, code};
    if (running == 0) break;
    const CurlWait wait = WaitForTransfersOrStop(multi, stop, 1000);
    if (wait.code != CURLM_OK) return {CURLE_OK, false, wait.code};
    if (wait.stopped) return {CURLE_OK, true, CURLM_OK};
  }
  TransferEnding ending;
  int queued = 0;
  while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
    if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
      ending.result = message->data.result;
    }
  }
  return ending;
}

}  // namespace orvo::platform
