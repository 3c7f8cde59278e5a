#include "res/resources.h"

#include "res/dialogs.h"
#include "res/ids.h"
#include "res/menu.h"

namespace kestrel::res {
namespace {

// A kestrel hovering, for whoever asks for the program's icon.
constexpr const char* kIconRows[] = {
    R"(  \ _ /  )",
    R"(--(o v)--)",
    R"(   \_/   )",
};
constexpr platform::IconTemplate kIcons[] = {{kIconName, kIconRows}};

}  // namespace

const platform::ResourceTable& Resources() {
  static const platform::ResourceTable table = {
      std::span<const platform::MenuTemplate>(&kMainMenu, 1),
      kDialogs,
      kIcons,
  };
  return table;
}

}  // namespace kestrel::res
