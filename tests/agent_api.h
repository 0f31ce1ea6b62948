// A loopback server that speaks the agent API, for tests of the real binary.
#pragma once

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "testing/loopback_server.h"

namespace orvo::testkit {

// The directives text to answer a request with.
using DirectivesFor = std::function<std::string(const RecordedRequest&)>;

// The body a server sends for the directives text: the envelope's JSON text when key is not
// empty, else the text itself.
std::string AnswerBody(const std::string& key, const std::string& directives);

// Answers the three endpoints with directives_for(request), sealed in the envelope when key is
// not empty (as the agent expects when it encrypts).
void ServeAgentApi(LoopbackServer& server, const std::string& key, DirectivesFor directives_for);

// The JSON body of a recorded request, opened with key when it is sealed; a test failure and
// null when it cannot be read.
nlohmann::json OpenBody(const RecordedRequest& request, const std::string& key);

// The JSON text of a recorded request's body, opened with key when it is sealed, byte for
// byte as the agent wrote it.
std::string OpenBodyText(const RecordedRequest& request, const std::string& key);

}  // namespace orvo::testkit
