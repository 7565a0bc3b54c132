import type { NextConfig } from "next";

// The whole interface ships inside the desktop program as a static export: every route becomes
// "<route>/index.html" plus its page payloads, served from the app origin without a server.
const nextConfig: NextConfig = {
  output: "export",
  trailingSlash: true,
  images: { unoptimized: true },
  reactStrictMode: true,
  poweredByHeader: false,
};

export default nextConfig;
