// A small method + path router. Patterns use ":name" segments; route options say whether a session is
// needed (auth, default true) and whether the CSRF header check applies (csrf, default true).

export function createRouter() {
  const routes = [];

  function add(method, pattern, handler, options = {}) {
    const segments = pattern.split("/").filter(Boolean);
    routes.push({ method, pattern, segments, handler, options: { auth: true, csrf: true, ...options } });
  }

  function match(method, path) {
    const parts = path.split("/").filter(Boolean);
    let pathMatched = false;
    for (const route of routes) {
      const params = matchSegments(route.segments, parts);
      if (!params) continue;
      pathMatched = true;
      if (route.method === method || (method === "HEAD" && route.method === "GET")) return { route, params };
    }
    return pathMatched ? { methodNotAllowed: true } : null;
  }

  return {
    get: (p, h, o) => add("GET", p, h, o),
    post: (p, h, o) => add("POST", p, h, o),
    put: (p, h, o) => add("PUT", p, h, o),
    patch: (p, h, o) => add("PATCH", p, h, o),
    delete: (p, h, o) => add("DELETE", p, h, o),
    match,
    routes,
  };
}

function matchSegments(pattern, parts) {
  if (pattern.length !== parts.length) return null;
  const params = {};
  for (let i = 0; i < pattern.length; i++) {
    const want = pattern[i];
    let part;
    try {
      part = decodeURIComponent(parts[i]);
    } catch {
      return null;
    }
    if (want.startsWith(":")) params[want.slice(1)] = part;
    else if (want !== part) return null;
  }
  return params;
}
