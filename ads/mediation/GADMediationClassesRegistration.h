// registerAdMediationClasses(): registers every class of ad mediation in the ClassRegistry and
// installs the mediation library behind the ads core's seam (GADMediationClasses): each slot's
// bridge, the configuration reader, the adapter scan and the default purchase flow. Call once at
// start-up, before ClassRegistry::runLoadHooks(); calling it again changes nothing. Thread-safe.
#pragma once

void registerAdMediationClasses();
