// Global memory: numbered handles to heap blocks. Blocks never move, so a
// pointer from GlobalLock stays good until the block is freed; the lock count
// is kept so that a locked block is never freed under its user.
#include <cstring>
#include <map>
#include <memory>
#include <new>

#include "platform/sys/api.h"
#include "platform/sys/hooks.h"

namespace platform {

bool (*hooks::failGlobalAlloc)() = nullptr;

namespace {

struct GlobalBlock {
  std::unique_ptr<unsigned char[]> bytes;
  DWORD size = 0;
  unsigned locks = 0;
};

// Blocks a 16-bit program could have: it never had more than about a megabyte.
constexpr DWORD MAX_GLOBAL_BLOCK = 16u * 1024 * 1024;

std::map<HGLOBAL, GlobalBlock>& Blocks() {
  static std::map<HGLOBAL, GlobalBlock> blocks;
  return blocks;
}

HGLOBAL lastHandle = 0;

// A handle not in use, never 0; 0 when all 65535 are taken.
HGLOBAL FreeHandle() {
  auto& blocks = Blocks();
  if (blocks.size() >= 0xFFFF) return 0;
  HGLOBAL candidate = lastHandle;
  do {
    candidate = static_cast<HGLOBAL>(candidate + 1);
  } while (candidate == 0 || blocks.count(candidate) != 0);
  return candidate;
}

GlobalBlock* Find(HGLOBAL handle) {
  auto& blocks = Blocks();
  const auto found = blocks.find(handle);
  return found == blocks.end() ? nullptr : &found->second;
}

}  // namespace

HGLOBAL GlobalAlloc(UINT /*flags*/, DWORD bytes) {
  if (hooks::failGlobalAlloc != nullptr && hooks::failGlobalAlloc()) return 0;
  if (bytes > MAX_GLOBAL_BLOCK) return 0;
  const HGLOBAL handle = FreeHandle();
  if (handle == 0) return 0;
  // Every block starts zeroed, GMEM_ZEROINIT or not: stale heap contents would
  // make a forgotten initialisation show only now and then.
  GlobalBlock block;
  block.bytes.reset(new (std::nothrow) unsigned char[bytes == 0 ? 1 : bytes]());
  if (!block.bytes) return 0;
  block.size = bytes;
  Blocks().emplace(handle, std::move(block));
  lastHandle = handle;
  return handle;
}

void* GlobalLock(HGLOBAL handle) {
  GlobalBlock* block = Find(handle);
  if (block == nullptr) return nullptr;
  ++block->locks;
  return block->bytes.get();
}

BOOL GlobalUnlock(HGLOBAL handle) {
  GlobalBlock* block = Find(handle);
  if (block == nullptr || block->locks == 0) return FALSE;
  --block->locks;
  return block->locks > 0 ? TRUE : FALSE;
}

HGLOBAL GlobalFree(HGLOBAL handle) {
  GlobalBlock* block = Find(handle);
  if (block == nullptr || block->locks > 0) return handle;
  Blocks().erase(handle);
  return 0;
}

std::size_t hooks::LiveGlobalBlockCount() { return Blocks().size(); }

}  // namespace platform
