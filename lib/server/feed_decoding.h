// The content feeds' "data": a one-line JSON list of objects.
#pragma once

#include "lib/server/api_client.h"

namespace morvaleq {

// The feed's items; none, marked malformed, for a body that is not a one-line
// list of objects.
ApiClient::FeedReply decodeFeed(const ordered_json& data);

}  // namespace morvaleq
