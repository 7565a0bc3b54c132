import type { Metadata, Viewport } from "next";
import type { ReactNode } from "react";
// Fonts are our own assets: nothing is fetched from a web-font service.
import "@fontsource/poppins/latin-400.css";
import "@fontsource/poppins/latin-500.css";
import "@fontsource/poppins/latin-600.css";
import "@fontsource/poppins/latin-700.css";
import "@fontsource/noto-sans-sc/400.css";
import "@fontsource/noto-sans-sc/700.css";
import "./globals.css";
import enUS from "@/messages/en-US.json";
import { Providers } from "@/app/providers";
import { START_SCRIPT } from "@/components/theme/start-script";
import { API_BASE_URL } from "@/lib/api/base-url";

export const metadata: Metadata = {
  // Social cards are addressed on the web service's host: the app origin is not reachable from outside.
  metadataBase: new URL(API_BASE_URL),
  title: enUS.Metadata.title,
  description: enUS.Metadata.description,
  applicationName: enUS.Metadata.applicationName,
  manifest: "/manifest.webmanifest",
  icons: {
    icon: [
      { url: "/logo/favicon.ico", sizes: "any" },
      { url: "/logo/favicon-16x16.png", sizes: "16x16", type: "image/png" },
      { url: "/logo/favicon-32x32.png", sizes: "32x32", type: "image/png" },
      { url: "/logo/larkspan-logo.svg", type: "image/svg+xml" },
    ],
    apple: [{ url: "/logo/apple-touch-icon.png", sizes: "180x180" }],
  },
  openGraph: {
    title: enUS.OpenGraph.title,
    description: enUS.OpenGraph.description,
    siteName: enUS.OpenGraph.siteName,
    images: [{ url: "/opengraph-image", width: 1200, height: 630, alt: enUS.OpenGraph.imageAlt }],
  },
  twitter: {
    card: "summary_large_image",
    title: enUS.OpenGraph.title,
    description: enUS.OpenGraph.description,
    images: [{ url: "/twitter-image", width: 1200, height: 630, alt: enUS.OpenGraph.imageAlt }],
  },
};

export const viewport: Viewport = {
  themeColor: "#F59E0B",
};

export default function RootLayout({ children }: { children: ReactNode }) {
  return (
    // The start script sets data-platform and data-theme before React starts, and the locale provider keeps
    // lang and dir on the interface's language, hence the warning switch.
    <html lang="en-US" dir="ltr" suppressHydrationWarning>
      <head>
        <script dangerouslySetInnerHTML={{ __html: START_SCRIPT }} />
      </head>
      <body>
        <Providers locale="en-US" messages={enUS}>
          {children}
        </Providers>
      </body>
    </html>
  );
}
