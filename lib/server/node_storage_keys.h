// The secure-storage keys of the node service's stored values. The node
// service writes them; server access reads the last three back while no host
// has been found yet.
#pragma once

namespace morvaleq {

inline constexpr char kStoredSelectionKey[] = "node";             // the selection
inline constexpr char kStoredNodeListsKey[] = "nodes";            // node type -> list of node maps
inline constexpr char kStoredRegionNamesKey[] = "remoteRegions";  // language -> region -> name
inline constexpr char kStoredRegionDataKey[] = "regionData";      // region -> extras

}  // namespace morvaleq
