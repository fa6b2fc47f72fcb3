#pragma once

// What a call's options set on its request record, whichever options value carries them.
namespace velmora::detail {

// The extra headers and how the call is sent, from `options` (LLM::RequestOptions or LLM::CallOptions)
// into `record`'s `extraHeaders` and `callSettings`.
template <typename Record, typename Options>
void applyCallOptions(Record& record, const Options& options) {
  record.extraHeaders = options.headers;
  record.callSettings = {
      .inactivityTimeout = options.inactivityTimeout, .deadline = options.deadline, .retryPolicy = options.retryPolicy};
}

}  // namespace velmora::detail
