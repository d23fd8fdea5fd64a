import { onBeforeUnmount, ref } from 'vue'
import { alertApi } from '@/api/alert'
import { liveIntervalMs } from './useLive'

// One count for the whole console, asked for every minute while anything shows it.
const firing = ref(0)
let users = 0
let timer: ReturnType<typeof setInterval> | undefined
let latest = 0

/** Asks for the counts again now (after an acknowledgement); a failure keeps the last count. */
export async function refreshAlertCounts() {
  const request = ++latest
  try {
    const counts = await alertApi.counts()
    if (request === latest) firing.value = counts.firing
  } catch {
    // The alerts screen shows its own failures; the badge keeps what it had.
  }
}

/** The number of firing alerts, for the navigation's badge. */
export function useAlertCounts() {
  if (users++ === 0) {
    refreshAlertCounts()
    timer = setInterval(refreshAlertCounts, liveIntervalMs)
  }
  onBeforeUnmount(() => {
    if (--users === 0) clearInterval(timer)
  })
  return { firing }
}
