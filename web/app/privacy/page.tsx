import { LegalDocument, type LegalSection } from "@/components/static/LegalDocument";

const SECTIONS: LegalSection[] = [
  {
    heading: "What we collect",
    paragraphs: [
      "Your account: the e-mail address, display name and language you give us, and your password, which we store only as a salted hash.",
      "What you put into Larkspan: tasks, steps, plans, focus sessions, journal entries, reviews and the settings you choose.",
      "Technical data needed to run the service: sign-in sessions, the devices you pair, and error reports.",
    ],
  },
  {
    heading: "How we use it",
    paragraphs: [
      "We use your data to provide Larkspan: to suggest your next step, plan your day, keep your devices in sync, send the reminders you ask for and show your reviews.",
      "When you use an AI feature, the text it needs (for example a task title and its steps) is processed to produce the suggestion. We do not use your content to advertise to you.",
    ],
  },
  {
    heading: "The local runtime on your computer",
    paragraphs: [
      "The desktop program can run a local agent on your computer. Its files, logs and settings stay on that computer. Actions that reach your computer from your account wait for your approval there.",
    ],
  },
  {
    heading: "Sharing",
    paragraphs: [
      "We do not sell your data. We share it only with providers that host, deliver e-mail for or process data on behalf of Larkspan under contract, or where the law requires it.",
    ],
  },
  {
    heading: "Storage and security",
    paragraphs: [
      "Data travels encrypted between your devices and our service. We keep your data for as long as your account exists and delete it when you delete the account, except where the law requires us to keep it longer.",
    ],
  },
  {
    heading: "Your choices",
    paragraphs: [
      "You can see, correct and delete what you entered at any time, change your language and notification settings, and delete your account. You may also ask us for a copy of your data.",
    ],
  },
  {
    heading: "Children",
    paragraphs: ["Larkspan is not meant for children under 13, and we do not knowingly collect their data."],
  },
  {
    heading: "Changes to this policy",
    paragraphs: ["When this policy changes, we update the date above and, for important changes, tell you in the app."],
  },
  {
    heading: "Contact",
    paragraphs: ["Questions about this policy can be sent to the Larkspan team."],
  },
];

export default function PrivacyPage() {
  return (
    <LegalDocument
      title="Privacy Policy"
      intro="This policy explains what Larkspan collects when you use it, why, and the choices you have. We collect only what we need to help you start and finish your tasks."
      sections={SECTIONS}
    />
  );
}
