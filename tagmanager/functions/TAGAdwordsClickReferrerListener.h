// TAGAdwordsClickReferrerListener: hears every data-layer update and, when it carries a URL
// under "duz.url" (or as "url" inside the map "duz") whose query has a "referrer" parameter,
// files that referrer with TAGClickReferrerUtil. Updates without such a URL are ignored.
// Stateless; runs on the pushing thread.
#pragma once

#include "tagmanager/datalayer/TAGDataLayer.h"

class TAGAdwordsClickReferrerListener final : public TAGDataLayerListener {
 public:
  void changed(const kw::Dictionary& update) override;
};
