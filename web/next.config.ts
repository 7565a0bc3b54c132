import type { NextConfig } from "next";

// The whole interface ships inside the desktop program as a static export: every route becomes
// "<route>/index.html" plus its page payloads, served from the app origin without a server.
const nextConfig: NextConfig = {
  output: "export",
  trailingSlash: true,
  images: { unoptimized: true },
  reactStrictMode: true,
  poweredByHeader: false,
  // Prerendering the pages fetches nothing, so it cannot hang; on a loaded machine (the build beside
  // tests) a page can wait minutes for a CPU, and the default 60 s failed the export there.
  staticPageGenerationTimeout: 300,
};

export default nextConfig;
