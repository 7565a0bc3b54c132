import { HistoryBackLink } from "@/components/layout/HistoryBackLink";

export type LegalSection = { heading: string; paragraphs: string[] };

export const LEGAL_LAST_UPDATED = "Last updated: 2026-04-19";

// The privacy policy and the terms share one layout; both are in English whatever the interface locale.
export function LegalDocument({ title, intro, sections }: { title: string; intro: string; sections: LegalSection[] }) {
  return (
    <div lang="en" className="auth-backdrop min-h-screen px-5 py-8 sm:px-8">
      <article className="mx-auto w-full max-w-[720px]">
        <HistoryBackLink>Back</HistoryBackLink>
        <p className="mt-8 text-xs text-muted">{LEGAL_LAST_UPDATED}</p>
        <h1 className="mt-2 text-3xl font-bold text-ink">{title}</h1>
        <p className="mt-5 text-[15px] leading-relaxed text-ink/85">{intro}</p>
        <ol className="mt-8 grid gap-7">
          {sections.map((section, index) => (
            <li key={section.heading}>
              <h2 className="text-lg font-semibold text-ink">
                {index + 1}. {section.heading}
              </h2>
              {section.paragraphs.map((paragraph) => (
                <p key={paragraph} className="mt-2 text-[15px] leading-relaxed text-ink/85">
                  {paragraph}
                </p>
              ))}
            </li>
          ))}
        </ol>
      </article>
    </div>
  );
}
