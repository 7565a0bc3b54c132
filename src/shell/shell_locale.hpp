// The tray menu's locale.
#pragma once

namespace larkspan {

enum class ShellLocale { EnUs, ZhCn, FrFr, EsEs };

}  // namespace larkspan
