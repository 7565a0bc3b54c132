"use client";

// The journey page's two dialogs: a stage (new or edited) and a new task of a stage. They draw the
// forms the page's state holds and hand every keystroke back as an event.
import { useTranslations } from "next-intl";
import type { Dispatch, ReactNode } from "react";
import type { JourneyDetailAction, JourneyDetailState, StageForm, TaskForm } from "@/components/journeys/journey-detail-state";
import { DialogButtons, Field } from "@/components/journeys/JourneyDetailParts";
import type { FormProps, SubmitProps } from "@/lib/requests/press";
import { JourneyResponsiveModal } from "@/components/ui/JourneyResponsiveModal";

const inputClass = "rounded-xl border border-line bg-field px-3 py-2 text-sm font-normal text-ink outline-none focus:border-brand";

// `form` and `submit`: the page's one press for its changes, on the dialog's form and its submit button.
type Props = { state: JourneyDetailState; dispatch: Dispatch<JourneyDetailAction>; form: FormProps; submit: SubmitProps };

export function StageDialog({ state, dispatch, form, submit }: Props) {
  const t = useTranslations("JourneyDetail");
  const { stageDialog, stageForm, working, error } = state;
  const editing = stageDialog?.mode === "edit";
  const title = editing ? t("stageModal.editTitle") : t("stageModal.createTitle");
  const set = (field: keyof StageForm) => (e: { target: { value: string } }) => dispatch({ type: "stageField", field, value: e.target.value });
  const close = () => dispatch({ type: "stageClosed" });
  return (
    <JourneyResponsiveModal open={stageDialog !== null} onClose={close} dialogLabel={title} closeAriaLabel={t("stageModal.cancel")}>
      <DialogForm title={title} form={form}>
        <Field label={t("stageModal.name")}>
          <input value={stageForm.title} maxLength={200} onChange={set("title")} placeholder={t("stageModal.namePlaceholder")} className={inputClass} />
        </Field>
        <Field label={t("stageModal.outcome")}>
          <textarea rows={2} value={stageForm.outcome} onChange={set("outcome")} placeholder={t("stageModal.outcomePlaceholder")} className={inputClass} />
        </Field>
        <Field label={t("stageModal.notes")}>
          <textarea
            rows={2}
            value={stageForm.description}
            onChange={set("description")}
            placeholder={t("stageModal.notesPlaceholder")}
            className={inputClass}
          />
        </Field>
        <Field label={t("stageModal.target")}>
          <input type="datetime-local" value={stageForm.target} onChange={set("target")} className={inputClass} />
        </Field>
        {error ? <p className="text-sm text-danger">{error}</p> : null}
        <DialogButtons
          cancel={t("stageModal.cancel")}
          onCancel={close}
          submit={working ? t("stageModal.creating") : editing ? t("stageModal.save") : t("stageModal.create")}
          disabled={!stageForm.title.trim()}
          working={working}
          press={submit}
        />
      </DialogForm>
    </JourneyResponsiveModal>
  );
}

export function TaskDialog({ state, dispatch, form, submit }: Props) {
  const t = useTranslations("JourneyDetail");
  const { taskDialog, taskForm, working, error } = state;
  const title = taskForm.type === "checkin" ? t("taskModal.checkinTitle") : t("taskModal.actionTitle");
  const set = (patch: Partial<TaskForm>) => dispatch({ type: "taskField", patch });
  const close = () => dispatch({ type: "taskClosed" });
  return (
    <JourneyResponsiveModal open={taskDialog !== null} onClose={close} dialogLabel={title} closeAriaLabel={t("taskModal.cancel")}>
      <DialogForm title={title} form={form}>
        <Field label={t("taskModal.name")}>
          <input value={taskForm.title} maxLength={200} onChange={(e) => set({ title: e.target.value })} className={inputClass} />
        </Field>
        <Field label={t("taskModal.note")}>
          <textarea rows={2} value={taskForm.note} onChange={(e) => set({ note: e.target.value })} className={inputClass} />
        </Field>
        <Field label={t("taskModal.type")}>
          <select value={taskForm.type} onChange={(e) => set({ type: e.target.value as TaskForm["type"] })} className={inputClass}>
            <option value="action">{t("taskModal.typeAction")}</option>
            <option value="checkin">{t("taskModal.typeCheckin")}</option>
          </select>
        </Field>
        <div className="grid gap-3 sm:grid-cols-2">
          <Field label={t("taskModal.minutes")}>
            <input
              type="number"
              min={1}
              max={1440}
              step={1}
              value={taskForm.minutes}
              onChange={(e) => set({ minutes: e.target.value })}
              placeholder={t("taskModal.minutesPlaceholder")}
              className={inputClass}
            />
          </Field>
          <Field label={t("taskModal.target")}>
            <input type="datetime-local" value={taskForm.target} onChange={(e) => set({ target: e.target.value })} className={inputClass} />
          </Field>
        </div>
        <label className="flex items-center gap-2 text-sm text-ink">
          <input type="checkbox" checked={taskForm.mustDo} onChange={(e) => set({ mustDo: e.target.checked })} />
          {t("taskModal.mustDo")}
        </label>
        {error ? <p className="text-sm text-danger">{error}</p> : null}
        <DialogButtons
          cancel={t("taskModal.cancel")}
          onCancel={close}
          submit={working ? t("taskModal.creating") : taskForm.type === "checkin" ? t("taskModal.createCheckin") : t("taskModal.createAction")}
          disabled={!taskForm.title.trim()}
          working={working}
          press={submit}
        />
      </DialogForm>
    </JourneyResponsiveModal>
  );
}

function DialogForm({ title, form, children }: { title: string; form: FormProps; children: ReactNode }) {
  return (
    <form className="grid gap-3" {...form}>
      <h2 className="pr-8 text-lg font-bold text-ink">{title}</h2>
      {children}
    </form>
  );
}
