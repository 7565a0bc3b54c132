import { formatLocalizedDateTime } from "@/lib/locale/format";

// Times as people type them into the task page's time field: "9:15a", "915p", "21:15", "0915", "9.15",
// "9", "9pm", "12a", "9h15", "下午3:30", and the field's own display ("9:15 PM"). The answer is "HH:mm"
// in 24-hour form, or null for anything that is not a time of day.

const MORNING = /^(?:上午|早上|凌晨)|(?:a|am|a\.m\.?)$/;
const AFTERNOON = /^(?:下午|晚上)|(?:p|pm|p\.m\.?)$/;

function pad(n: number): string {
  return String(n).padStart(2, "0");
}

export function readTypedTime(text: string): string | null {
  // Spaces of every kind (the locale's display puts a narrow one before "PM") and the full-width colon.
  let rest = text
    .toLowerCase()
    .replace(/[\s\u00a0\u202f]+/g, "")
    .replace(/：/g, ":");
  if (rest.length === 0 || rest.length > 16) return null;
  let half: "am" | "pm" | null = null;
  if (MORNING.test(rest)) {
    half = "am";
    rest = rest.replace(MORNING, "");
  } else if (AFTERNOON.test(rest)) {
    half = "pm";
    rest = rest.replace(AFTERNOON, "");
  }

  let hour: number;
  let minute = 0;
  const separated = /^(\d{1,2})[:.h](\d{2})(?::\d{2})?$/.exec(rest);
  if (separated) {
    hour = Number(separated[1]);
    minute = Number(separated[2]);
  } else if (/^\d{1,2}h?$/.test(rest)) {
    hour = Number(rest.replace("h", ""));
  } else if (/^\d{3,4}$/.test(rest)) {
    hour = Number(rest.slice(0, -2));
    minute = Number(rest.slice(-2));
  } else {
    return null;
  }

  if (minute > 59) return null;
  if (half === null) return hour <= 23 ? `${pad(hour)}:${pad(minute)}` : null;
  if (hour < 1 || hour > 12) return null;
  const hour24 = (hour % 12) + (half === "pm" ? 12 : 0);
  return `${pad(hour24)}:${pad(minute)}`;
}

// "HH:mm" as the locale writes a time of day ("9:15 PM", "21:15"); readTypedTime reads it back.
export function showTypedTime(time: string, locale: string): string {
  const [hour, minute] = time.split(":").map(Number);
  return formatLocalizedDateTime(new Date(2000, 0, 1, hour, minute), locale, { hour: "numeric", minute: "2-digit" }) ?? time;
}
