#pragma once

#include <string>

namespace velmora::testing {

// The whole content of a file of the recorded reference material (tests/data/reference), by its path
// under that directory ("recorded-streams/moderation-omni-text-image.json"). Throws std::runtime_error
// when the file cannot be read, so a misplaced reference directory fails the test instead of passing it.
std::string readReferenceFile(const std::string& relativePath);

// The response that a recorded stream (an .sse file, by its path as above) ends with: the "response"
// member of its "response.completed" event, as JSON text, the body a non-streamed call would have got.
// Throws std::runtime_error when the stream has no such event.
std::string completedResponseOfRecordedStream(const std::string& relativePath);

}  // namespace velmora::testing
