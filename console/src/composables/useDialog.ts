import { reactive } from 'vue'
import { ApiError, authRequiredCode } from '@/api/http'
import { i18n } from '@/plugins/i18n'

interface DialogState {
  open: boolean
  title: string
  text: string
  confirmText: string
  /** Set for confirmations: the dialog then shows a cancel button as well. */
  resolve: ((confirmed: boolean) => void) | null
  /** Set for a failed call that can be made again: the dialog then shows a retry button. */
  retry: (() => void) | null
}

const dialog = reactive<DialogState>({ open: false, title: '', text: '', confirmText: '', resolve: null, retry: null })

/** The console's wording for a failed call: its own text for a known code, else the server's message. */
export function errorWording(error: unknown): string {
  const { t, te } = i18n.global
  if (error instanceof ApiError && error.network) return t('error.network')
  const code = error instanceof ApiError ? error.code : 'unknown'
  const message = error instanceof Error ? error.message : String(error)
  if (code.startsWith('error.') && te(code)) return t(code, { message })
  return message || 'unknown error'
}

function close(confirmed: boolean) {
  const resolve = dialog.resolve
  dialog.open = false
  dialog.resolve = null
  dialog.retry = null
  resolve?.(confirmed)
}

/** The one modal window of the console: errors and confirmations. */
export function useDialog() {
  const { t } = i18n.global
  return {
    dialog,
    close,
    /**
     * Shows a failed call; with `retry`, a button makes the call again. A call refused for want
     * of a signed-in user is not shown: the sign-in screen takes the page.
     */
    showError(error: unknown, retry?: () => void) {
      if (error instanceof ApiError && error.code === authRequiredCode) return
      close(false)
      Object.assign(dialog, {
        open: true,
        title: t('dialog.error'),
        text: errorWording(error),
        confirmText: t('dialog.ok'),
        retry: retry ?? null,
      })
    },
    /** Closes the dialog and makes the failed call again. */
    retry() {
      const again = dialog.retry
      close(false)
      again?.()
    },
    confirm(title: string, text: string, confirmText: string): Promise<boolean> {
      close(false)
      return new Promise((resolve) => {
        Object.assign(dialog, { open: true, title, text, confirmText, resolve })
      })
    },
  }
}
