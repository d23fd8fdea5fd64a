import { computed, inject } from 'vue'
import { routeLocationKey } from 'vue-router'

const storeId = /^[1-9]\d{0,14}$/

/** The store the overall statistics screen is restricted to ("?store=ID"), or null for all terminals. */
export function useStoreFilter() {
  const route = inject(routeLocationKey, null)
  return computed(() => {
    const value = route?.query.store
    return route?.meta.store && typeof value === 'string' && storeId.test(value) ? Number(value) : null
  })
}
