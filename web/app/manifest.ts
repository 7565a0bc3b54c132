import type { MetadataRoute } from "next";
import enUS from "@/messages/en-US.json";

export const dynamic = "force-static";

export default function manifest(): MetadataRoute.Manifest {
  return {
    name: enUS.Manifest.name,
    short_name: enUS.Manifest.shortName,
    description: enUS.Manifest.description,
    start_url: "/",
    display: "standalone",
    orientation: "portrait",
    background_color: "#FFF3DF",
    theme_color: "#F59E0B",
    icons: [
      { src: "/logo/icon-192x192.png", sizes: "192x192", type: "image/png" },
      { src: "/logo/icon-512x512.png", sizes: "512x512", type: "image/png" },
      { src: "/logo/android-chrome-192x192.png", sizes: "192x192", type: "image/png", purpose: "any" },
      { src: "/logo/android-chrome-512x512.png", sizes: "512x512", type: "image/png", purpose: "any" },
    ],
  };
}
