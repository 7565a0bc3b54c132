// A thought written down on the distraction pad. A capture whose save fails keeps its text in a notice
// that offers to send it again.
import { useTranslations } from "next-intl";
import { useCallback } from "react";
import { ToastAction } from "@/components/ui/toast";
import { toast } from "@/components/ui/toast-store";
import { focusApi } from "@/lib/api/endpoints";
import { compactBody } from "@/lib/focus/rules";

export function useDistractionSave() {
  const t = useTranslations("FocusPage");
  return useCallback(
    (text: string, sessionId: string | null) => {
      const attempt = async (): Promise<void> => {
        try {
          await focusApi.createDistraction(compactBody({ content: text, focus_session_id: sessionId }));
        } catch (error) {
          console.error("Failed to save distraction:", error);
          const notice = toast({
            title: t("distractionFailed.title"),
            description: text,
            duration: Number.POSITIVE_INFINITY,
            variant: "destructive",
            action: (
              <ToastAction
                altText={t("distractionFailed.retry")}
                onClick={() => {
                  notice.dismiss();
                  void attempt();
                }}
              >
                {t("distractionFailed.retry")}
              </ToastAction>
            ),
          });
        }
      };
      return attempt();
    },
    [t],
  );
}
