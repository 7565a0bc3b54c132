#include "appshell/permissions.hpp"

#include <algorithm>
#include <cctype>
#include <optional>

#include "base/url.hpp"

namespace appshell {

namespace {

// The origin the embedded interface is served from.
constexpr std::string_view kEmbeddedOrigin = "app://localhost";

enum class TokenKind { kLiteral, kOne, kStar, kDoubleStar };
struct Token {
  TokenKind kind;
  char c = 0;
};

std::vector<Token> tokenize(std::string_view pattern) {
  std::vector<Token> tokens;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '*') {
      if (i + 1 < pattern.size() && pattern[i + 1] == '*') {
        tokens.push_back({TokenKind::kDoubleStar});
        while (i + 1 < pattern.size() && pattern[i + 1] == '*') ++i;
      } else {
        tokens.push_back({TokenKind::kStar});
      }
    } else if (pattern[i] == '?') {
      tokens.push_back({TokenKind::kOne});
    } else {
      tokens.push_back({TokenKind::kLiteral, pattern[i]});
    }
  }
  return tokens;
}

bool label_matches(const GrantEntry& entry, std::string_view label) {
  auto match = [&](const std::string& pattern) { return glob_match(pattern, label); };
  return std::any_of(entry.windows.begin(), entry.windows.end(), match) ||
         std::any_of(entry.webviews.begin(), entry.webviews.end(), match);
}

bool origin_matches(const GrantEntry& entry, std::string_view page_url) {
  return entry.context.remote ? url_matches(entry.context.url_pattern, page_url) : is_app_origin(page_url);
}

const GrantEntry* first_match(const std::map<std::string, std::vector<GrantEntry>>& table, std::string_view key,
                              std::string_view label, std::string_view page_url) {
  auto it = table.find(std::string(key));
  if (it == table.end()) return nullptr;
  for (const auto& entry : it->second)
    if (label_matches(entry, label) && origin_matches(entry, page_url)) return &entry;
  return nullptr;
}

template <class Match>
bool scope_allows(const ScopeRecord& scope, const char* key, Match match) {
  auto value_matches = [&](const nlohmann::json& value) {
    const nlohmann::json* pattern = &value;
    if (value.is_object()) {
      auto it = value.find(key);
      if (it == value.end()) return false;
      pattern = &*it;
    }
    return pattern->is_string() && match(pattern->get_ref<const std::string&>());
  };
  return std::any_of(scope.allow.begin(), scope.allow.end(), value_matches) &&
         std::none_of(scope.deny.begin(), scope.deny.end(), value_matches);
}

}  // namespace

bool glob_match(std::string_view pattern, std::string_view text, char separator, bool literal_leading_dot) {
  const std::vector<Token> tokens = tokenize(pattern);
  const size_t m = tokens.size();
  const size_t n = text.size();
  auto wild_ok = [&](size_t j) {
    return !(literal_leading_dot && text[j] == '.' && (j == 0 || text[j - 1] == separator));
  };
  auto crosses = [&](size_t j) { return separator != '\0' && text[j] == separator; };
  // next[j]: tokens i+1.. match text j..; cur[j]: tokens i.. match text j..
  std::vector<char> next(n + 1, 0), cur(n + 1, 0);
  next[n] = 1;
  for (size_t i = m; i-- > 0;) {
    const Token& t = tokens[i];
    for (size_t j = n + 1; j-- > 0;) {
      bool ok = false;
      switch (t.kind) {
        case TokenKind::kLiteral: ok = j < n && text[j] == t.c && next[j + 1]; break;
        case TokenKind::kOne: ok = j < n && !crosses(j) && wild_ok(j) && next[j + 1]; break;
        case TokenKind::kStar: ok = next[j] || (j < n && !crosses(j) && wild_ok(j) && cur[j + 1]); break;
        case TokenKind::kDoubleStar: ok = next[j] || (j < n && wild_ok(j) && cur[j + 1]); break;
      }
      cur[j] = ok;
    }
    std::swap(next, cur);
  }
  return next[0];
}

bool url_matches(std::string_view pattern, std::string_view url) {
  auto p = larkspan::parse_url(pattern);
  auto u = larkspan::parse_url(url);
  if (!p || !u) return false;
  return p->scheme == u->scheme && p->host == u->host && p->port == u->port && glob_match(p->path, u->path, '/');
}

bool is_app_origin(std::string_view page_url) { return larkspan::origin_of(page_url) == kEmbeddedOrigin; }

const GrantEntry* find_grant(const PermissionTable& table, std::string_view key, std::string_view window_label,
                             std::string_view page_url) {
  if (first_match(table.denied, key, window_label, page_url)) return nullptr;
  return first_match(table.allowed, key, window_label, page_url);
}

bool names_command(std::span<const PluginManifest> manifests, std::string_view key) {
  constexpr std::string_view kPrefix = "plugin:";
  if (!key.starts_with(kPrefix)) return false;
  std::string_view rest = key.substr(kPrefix.size());
  size_t bar = rest.find('|');
  if (bar == std::string_view::npos) return false;
  std::string_view plugin = rest.substr(0, bar);
  std::string_view command = rest.substr(bar + 1);
  for (const auto& manifest : manifests) {
    if (manifest.plugin != plugin) continue;
    for (const auto& permission : manifest.permissions)
      if (std::find(permission.allow_commands.begin(), permission.allow_commands.end(), command) !=
          permission.allow_commands.end())
        return true;
  }
  return false;
}

const ScopeRecord* command_scope(const PermissionTable& table, const GrantEntry& entry) {
  if (!entry.scope) return nullptr;
  auto it = table.command_scopes.find(*entry.scope);
  return it == table.command_scopes.end() ? nullptr : &it->second;
}

const ScopeRecord* plugin_scope(const PermissionTable& table, std::string_view plugin) {
  auto it = table.plugin_scopes.find(std::string(plugin));
  return it == table.plugin_scopes.end() ? nullptr : &it->second;
}

bool scope_allows_url(const ScopeRecord& scope, std::string_view url) {
  return scope_allows(scope, "url", [&](const std::string& pattern) { return url_matches(pattern, url); });
}

bool path_matches(std::string_view pattern, const std::filesystem::path& path, const PathVariables& variables,
                  bool literal_leading_dot) {
  if (!path.is_absolute()) return false;
  std::string target = path.lexically_normal().generic_string();
  while (target.size() > 1 && target.back() == '/') target.pop_back();

  // The variable's folder compares literally, so characters in it are never read as wildcards.
  std::string_view rest = pattern;
  if (rest.starts_with("$")) {
    size_t end = 1;
    while (end < rest.size() && (std::isalnum(static_cast<unsigned char>(rest[end])) || rest[end] == '_')) ++end;
    auto it = variables.find(rest.substr(1, end - 1));
    if (it == variables.end() || !it->second.is_absolute()) return false;
    std::string base = it->second.lexically_normal().generic_string();
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    if (!target.starts_with(base)) return false;
    target.erase(0, base == "/" ? 0 : base.size());
    rest = rest.substr(end);
    if (base == "/" && rest.empty()) return target == "/";
  }
  return glob_match(rest, target, '/', literal_leading_dot);
}

bool scope_allows_path(const ScopeRecord& scope, const std::filesystem::path& path, const PathVariables& variables,
                       bool literal_leading_dot) {
  return scope_allows(scope, "path", [&](const std::string& pattern) {
    return path_matches(pattern, path, variables, literal_leading_dot);
  });
}

}  // namespace appshell
