import { LegalDocument, type LegalSection } from "@/components/static/LegalDocument";

const SECTIONS: LegalSection[] = [
  {
    heading: "Using Larkspan",
    paragraphs: [
      "Larkspan helps you choose a next step, plan your day, keep focus and review your week. By creating an account or using the apps you agree to these terms.",
    ],
  },
  {
    heading: "Your account",
    paragraphs: [
      "Keep your sign-in details to yourself and tell us if you think someone else has used your account. You are responsible for what happens under your account.",
    ],
  },
  {
    heading: "Your content",
    paragraphs: ["What you write in Larkspan stays yours. You allow us to store and process it only as far as needed to provide the service to you."],
  },
  {
    heading: "Suggestions are not advice",
    paragraphs: [
      "Plans and suggestions, including those made by AI features, can be wrong or incomplete. They are not medical, psychological, legal or financial advice. If you are in crisis, contact your local emergency services.",
    ],
  },
  {
    heading: "The local runtime",
    paragraphs: ["Actions that the local agent would carry out on your computer wait for your approval. Approve only what you understand and want to happen."],
  },
  {
    heading: "Fair use",
    paragraphs: ["Do not misuse the service: no attempts to break into it or other people's accounts, no overloading it, and no use that breaks the law."],
  },
  {
    heading: "Changes and availability",
    paragraphs: [
      "We improve Larkspan continually and may change or end features. We aim to keep the service available but cannot promise that it will never be interrupted.",
    ],
  },
  {
    heading: "Liability",
    paragraphs: [
      "Larkspan is provided as it is. As far as the law allows, we are not liable for indirect losses or for decisions you make based on its suggestions.",
    ],
  },
  {
    heading: "Ending",
    paragraphs: ["You can stop using Larkspan and delete your account at any time. We may suspend accounts that break these terms."],
  },
  {
    heading: "Contact",
    paragraphs: ["Questions about these terms can be sent to the Larkspan team."],
  },
];

export default function TermsPage() {
  return (
    <LegalDocument
      title="Terms of Service"
      intro="These terms describe what you can expect from Larkspan and what we expect from you when you use it."
      sections={SECTIONS}
    />
  );
}
