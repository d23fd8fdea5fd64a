import { provide, ref, shallowRef, watch, type InjectionKey, type Ref } from 'vue'
import type { PeriodBody } from '@/lib/period'
import type { ListMembers } from '@/lib/paging'
import type { ServerList } from './useServerList'
import { usePeriod } from './usePeriod'
import { useDialog } from './useDialog'
import { useLiveRefresh } from './useLive'
import { useStoreFilter } from './useStoreFilter'

/**
 * The body of a statistics call: the period and, on overall screens, the store filter and the
 * members of a per-terminal list that the server may page.
 */
export type StatsBody = PeriodBody & { store?: number } & Partial<ListMembers>

/** What the tables of a screen learn of its loading: the last failure and how to try again. */
export interface LoadState {
  error: Ref<unknown>
  reload: () => void
}
export const loadStateKey: InjectionKey<LoadState> = Symbol('loadState')

/**
 * Loads a statistics answer for the shared period: once when the screen opens (after moving
 * a day choice to now), again on every change of the period, the store filter or what `key`
 * returns (the route's name, id or text), and every minute while the period ends now. An
 * answer that arrives after a newer request was made is dropped; the last data stay on screen
 * while new data load and when a call fails. A failure marks the figures as not updated and,
 * except for a live refresh, opens the error dialog with a retry. With a `list`, the body
 * carries its members, a change of them (a page, a sort, a search) loads again, and each
 * answer's total goes to it.
 */
export function useStatsLoader<T>(
  fetch: (body: StatsBody) => Promise<T>,
  key: () => unknown = () => null,
  list?: ServerList,
) {
  const period = usePeriod()
  const store = useStoreFilter()
  const live = useLiveRefresh()
  const data = shallowRef<T | null>(null) as Ref<T | null>
  const loading = ref(false)
  const error = shallowRef<unknown>(null)
  const { showError } = useDialog()
  let latest = 0

  async function load(quiet = false) {
    const request = ++latest
    loading.value = true
    try {
      const body: StatsBody = {
        ...period.body.value,
        ...(store.value === null ? {} : { store: store.value }),
        ...list?.members.value,
      }
      const answer = await fetch(body)
      if (request !== latest) return
      data.value = answer
      list?.took(answer as { total?: number })
      error.value = null
      live.loaded()
    } catch (e) {
      if (request !== latest) return
      error.value = e
      // The figures left on screen are marked as not updated; a load the user asked for
      // also opens the error dialog.
      live.failed(e)
      if (!quiet) showError(e, () => load())
    } finally {
      if (request === latest) loading.value = false
    }
  }
  const reload = () => load()

  period.refresh()
  watch(
    [period.body, store, key, live.tick, () => JSON.stringify(list?.members.value ?? null)],
    // Only the beat changed: a live refresh.
    (now, before) => load(before.length > 0 && now[3] !== before[3]),
    { immediate: true },
  )
  provide(loadStateKey, { error, reload })
  return { data, loading, error, reload }
}
