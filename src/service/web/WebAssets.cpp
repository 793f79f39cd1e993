// SPDX-License-Identifier: GPL-3.0-or-later
#include "WebAssets.h"

#include <algorithm>

// Scans all() in order for an exact path match. Returns a pointer into that span, or nullptr when
// nothing matches.
const WebAsset* WebAssets::find(std::string_view path)
{
    const std::span<const WebAsset> assets = all();
    const auto it = std::find_if(assets.begin(), assets.end(),
                                 [path](const WebAsset& asset) { return asset.path == path; });
    return it == assets.end() ? nullptr : &*it;
}
