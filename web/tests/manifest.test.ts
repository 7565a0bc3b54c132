import { describe, expect, it } from "vitest";
import manifest from "@/app/manifest";

describe("web manifest", () => {
  it("carries the fixed identity, colours and icons in order", () => {
    expect(manifest()).toEqual({
      name: "Larkspan - Your Next Action Assistant",
      short_name: "Larkspan",
      description: "Turn the things in your head into the next doable step, then recover and keep moving without shame when you get stuck or miss the plan.",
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
    });
  });
});
