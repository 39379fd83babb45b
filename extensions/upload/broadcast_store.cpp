/*
 * Passes the broadcast's status and settings straight to the shared store and keeps no copies, so
 * a setting is asked of the store anew at every call.
 */
#include "extensions/upload/broadcast_store.h"

#include "host/core/shared_store.h"

namespace tarvex::extensions {

void SharedStoreBroadcastStore::SaveBroadcastStatus(const foundation::BroadcastStatus& status) {
  store_->SaveBroadcastStatus(&status);
}
int32_t SharedStoreBroadcastStore::WaitTimeoutMinutes() { return store_->WaitTimeoutMinutes(); }
int32_t SharedStoreBroadcastStore::IdleTimeoutMinutes() { return store_->IdleTimeoutMinutes(); }
host::VideoQuality SharedStoreBroadcastStore::Quality() { return store_->Quality(); }

}  // namespace tarvex::extensions
