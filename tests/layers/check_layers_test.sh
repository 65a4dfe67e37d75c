#!/usr/bin/env bash
# The layer check passes a tree in order and names every planted back-include.
set -euo pipefail
check="$1"
tree="$(mktemp -d)"
trap 'rm -rf "$tree"' EXIT

plant() {  # path include...
  local path="$tree/$1"
  shift
  mkdir -p "$(dirname "$path")"
  : >"$path"
  for target in "$@"; do echo "#include \"$target\"" >>"$path"; done
}

# In order: downward, sideways between features, into platform/.
plant lib/core/log.h "platform/core/clock.h"
plant lib/ui/dialogs.cpp "lib/core/log.h" "platform/engine/engine.h"
plant lib/home/home_screen.cpp "lib/tunnel/node_service.h" "lib/account/user_service.h" "lib/ui/dialogs.h"
plant lib/app/startup.cpp "lib/home/home_screen.h" "lib/server/api_client.h"
plant host/main.cpp "host/vpn_plugin.h" "platform/engine/engine.h"
plant platform/xpc/frame.cpp "platform/core/async.h"
"$check" "$tree" >/dev/null || { echo "a tree in order was refused"; exit 1; }

# Planted faults, one per rule.
plant lib/core/app_config.cpp "lib/core/log.h" "lib/home/home_services.h"
plant lib/server/auth_errors.cpp "lib/account/user_service.h"
plant lib/tunnel/nodes_screen.cpp "lib/app/app_router.h"
plant host/vpn_plugin.cpp "lib/core/log.h"
plant platform/engine/engine.cpp "host/main_window.h"
plant lib/widgets/button.cpp
if output="$("$check" "$tree")"; then
  echo "planted back-includes were let through"
  exit 1
fi
status=0
for expected in \
  'lib/core/app_config.cpp:2: includes "lib/home/home_services.h"' \
  'lib/server/auth_errors.cpp:1: includes "lib/account/user_service.h"' \
  'lib/tunnel/nodes_screen.cpp:1: includes "lib/app/app_router.h"' \
  'host/vpn_plugin.cpp:1: includes "lib/core/log.h"' \
  'platform/engine/engine.cpp:1: includes "host/main_window.h"' \
  'lib/widgets/button.cpp: the folder lib/widgets has no layer' \
  '6 fault(s)'; do
  grep -qF "$expected" <<<"$output" || { echo "missing: $expected"; status=1; }
done
[[ $status -eq 0 ]] || printf '%s\n' "$output"
exit $status
