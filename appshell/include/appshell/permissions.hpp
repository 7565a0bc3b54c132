// The permission check of plugin commands: which grant entry admits a call from a given window and
// page, and what the command and plugin scopes let the call reach.
#pragma once

#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "appshell/context.hpp"

namespace appshell {

// Glob match. '*' matches any run of characters except `separator`, '**' any run at all, '?' one
// character other than `separator`; with separator '\0' every '*' crosses everything. A '*' or '?' at
// the start of a name (right after a separator) matches a leading '.' only when `literal_leading_dot`
// is false.
bool glob_match(std::string_view pattern, std::string_view text, char separator = '\0',
                bool literal_leading_dot = false);

// A URL pattern such as "https://api.example.com/**" against a URL: scheme, host and port compare exactly
// (scheme and host in any letter case, default ports implied); the path is globbed with '/' as the
// separator; query and fragment are ignored. URLs with user information never match.
bool url_matches(std::string_view pattern, std::string_view url);

// Whether `page_url` is a page of the embedded interface (the origin app://localhost).
bool is_app_origin(std::string_view page_url);

// The entry of `key` ("plugin:<plugin>|<command>") that admits a call from `window_label` on
// `page_url`, or nullptr. A matching entry of the denied table refuses the call.
const GrantEntry* find_grant(const PermissionTable& table, std::string_view key, std::string_view window_label,
                             std::string_view page_url);

// Whether some manifest permission of the key's plugin allows the key's command: a granted key that names
// no command (a scope permission) admits no call.
bool names_command(std::span<const PluginManifest> manifests, std::string_view key);

// The command scope of a grant entry and the scope of a plugin, or nullptr when there is none.
const ScopeRecord* command_scope(const PermissionTable& table, const GrantEntry& entry);
const ScopeRecord* plugin_scope(const PermissionTable& table, std::string_view plugin);

// Whether a scope admits a URL. Values are URL patterns, as plain strings or objects {"url": pattern}.
// A value of the deny list that matches refuses.
bool scope_allows_url(const ScopeRecord& scope, std::string_view url);

// Folders that path patterns name as "$NAME" ("APPDATA", "TEMP", "RESOURCE", ...).
using PathVariables = std::map<std::string, std::filesystem::path, std::less<>>;

// Whether a path pattern ("$APPDATA/*") admits `path`. The path must be absolute; "." and ".." are
// resolved before matching, so ".." cannot step out of a folder the pattern names.
bool path_matches(std::string_view pattern, const std::filesystem::path& path, const PathVariables& variables,
                  bool literal_leading_dot = false);

// Whether a scope admits a path. Values are path patterns, as plain strings or objects {"path": pattern}.
bool scope_allows_path(const ScopeRecord& scope, const std::filesystem::path& path, const PathVariables& variables,
                       bool literal_leading_dot = false);

}  // namespace appshell
