import { reactive } from 'vue'
import { ApiError } from '@/api/http'
import { i18n } from '@/plugins/i18n'

interface DialogState {
  open: boolean
  title: string
  text: string
  confirmText: string
  /** Set for confirmations: the dialog then shows a cancel button as well. */
  resolve: ((confirmed: boolean) => void) | null
}

const dialog = reactive<DialogState>({ open: false, title: '', text: '', confirmText: '', resolve: null })

/** The console's wording for a failed call: its own text for a known code, else the server's message. */
export function errorWording(error: unknown): string {
  const { t, te } = i18n.global
  const code = error instanceof ApiError ? error.code : 'unknown'
  const message = error instanceof Error ? error.message : String(error)
  if (code.startsWith('error.') && te(code)) return t(code, { message })
  return message || 'unknown error'
}

function close(confirmed: boolean) {
  const resolve = dialog.resolve
  dialog.open = false
  dialog.resolve = null
  resolve?.(confirmed)
}

/** The one modal window of the console: errors and confirmations. */
export function useDialog() {
  const { t } = i18n.global
  return {
    dialog,
    close,
    showError(error: unknown) {
      close(false)
      Object.assign(dialog, { open: true, title: t('dialog.error'), text: errorWording(error), confirmText: t('dialog.ok') })
    },
    confirm(title: string, text: string, confirmText: string): Promise<boolean> {
      close(false)
      return new Promise((resolve) => {
        Object.assign(dialog, { open: true, title, text, confirmText, resolve })
      })
    },
  }
}
