import { createRouter, createWebHistory, type RouteParamsGeneric, type RouteRecordRaw } from 'vue-router'
import { i18n, interventionTypeLabel } from '@/plugins/i18n'
import { followAddress, onPeriodChoice } from '@/composables/usePeriod'
import { periodQueryKeys } from '@/lib/period'

declare module 'vue-router' {
  interface RouteMeta {
    /** The page title of the route; the terminal page replaces it once the terminal is loaded. */
    title?: (route: { params: RouteParamsGeneric }) => string
    /** A statistics screen: its address names the period (unless it is all time). */
    period?: boolean
    /** An overall statistics screen: its figures can be restricted to one store ("?store="). */
    store?: boolean
  }
}

const t = (key: string, values: Record<string, unknown> = {}) => i18n.global.t(key, values)
const param = (route: { params: RouteParamsGeneric }, name: string) => String(route.params[name] ?? '')
const titled = (key: string) => (route: { params: RouteParamsGeneric }) => t(key, { id: param(route, 'id') })

// Statistics screens: overall ones take the store filter as well.
const overall = { period: true, store: true }

// A terminal id: a whole number from 1, without leading zeros.
const id = ':id([1-9]\\d*)'

export const routes: RouteRecordRaw[] = [
  { path: '/state', component: () => import('@/views/state/StateView.vue'), meta: { title: titled('title.state') } },
  { path: '/alerts', component: () => import('@/views/alert/AlertsView.vue'), meta: { title: titled('title.alerts') } },
  { path: '/cash', component: () => import('@/views/cash/CashListView.vue'), meta: { title: titled('title.cashList') } },
  { path: '/store', component: () => import('@/views/store/StoreListView.vue'), meta: { title: titled('title.storeList') } },
  { path: '/cash/add', component: () => import('@/views/cash/CashAddView.vue'), meta: { title: titled('title.cashAdd') } },
  {
    path: '/cash/add/multiple/cashserver',
    component: () => import('@/views/cash/CashImportView.vue'),
    meta: { title: titled('title.cashImport') },
  },
  { path: `/cash/${id}/edit`, component: () => import('@/views/cash/CashEditView.vue'), meta: { title: titled('title.cashEdit') } },
  {
    path: `/cash/${id}`,
    component: () => import('@/views/cash/CashPage.vue'),
    meta: { period: true },
    children: [
      { path: '', component: () => import('@/views/cash/CashSummary.vue'), meta: { title: titled('title.cash') } },
      { path: 'ad', component: () => import('@/views/cash/CashAds.vue'), meta: { title: titled('title.cashAd') } },
      { path: 'document', component: () => import('@/views/cash/CashDocuments.vue'), meta: { title: titled('title.cashDocument') } },
      { path: 'position', component: () => import('@/views/cash/CashPositions.vue'), meta: { title: titled('title.cashPosition') } },
      {
        path: 'intervention',
        component: () => import('@/views/cash/CashInterventions.vue'),
        meta: { title: titled('title.cashIntervention') },
      },
      { path: 'message', component: () => import('@/views/cash/CashMessages.vue'), meta: { title: titled('title.cashMessage') } },
      { path: 'session', component: () => import('@/views/cash/CashSessions.vue'), meta: { title: titled('title.cashSession') } },
      { path: 'access', redirect: (to) => `/cash/${param(to, 'id')}/intervention` },
      { path: 'attendant', redirect: (to) => `/cash/${param(to, 'id')}/intervention` },
    ],
  },
  { path: '/', component: () => import('@/views/stats/DashboardView.vue'), meta: { ...overall, title: titled('title.dashboard') } },
  { path: '/ranking', component: () => import('@/views/stats/RankingView.vue'), meta: { period: true, title: titled('title.ranking') } },
  { path: '/ad', component: () => import('@/views/stats/AdsView.vue'), meta: { ...overall, title: titled('title.ad') } },
  {
    path: '/ad/playlist/:playlist(.+)',
    component: () => import('@/views/stats/AdPlaylistView.vue'),
    meta: { ...overall, title: (route) => param(route, 'playlist') },
  },
  { path: '/ad/:name(.+)', component: () => import('@/views/stats/AdNameView.vue'), meta: { ...overall, title: (route) => param(route, 'name') } },
  {
    path: '/intervention',
    component: () => import('@/views/stats/InterventionsView.vue'),
    meta: { ...overall, title: titled('title.intervention') },
  },
  {
    path: '/intervention/:type',
    component: () => import('@/views/stats/InterventionTypeView.vue'),
    meta: { ...overall, title: (route) => interventionTypeLabel(param(route, 'type')) },
  },
  { path: '/position', component: () => import('@/views/stats/PositionsView.vue'), meta: { ...overall, title: titled('title.position') } },
  { path: '/document', component: () => import('@/views/stats/DocumentsView.vue'), meta: { ...overall, title: titled('title.document') } },
  { path: '/access', redirect: '/intervention' },
  { path: '/attendant', redirect: '/intervention' },
  { path: '/message', component: () => import('@/views/stats/MessagesView.vue'), meta: { ...overall, title: titled('title.message') } },
  {
    path: '/message/:text(.+)',
    component: () => import('@/views/stats/MessageTextView.vue'),
    meta: { ...overall, title: (route) => param(route, 'text') },
  },
  { path: '/session', component: () => import('@/views/stats/SessionsView.vue'), meta: { ...overall, title: titled('title.session') } },
  {
    path: '/:unknown(.*)*',
    component: () => import('@/views/NotFoundView.vue'),
    meta: { title: titled('title.unknown') },
  },
]

// Set while the browser steps back or forward in its history: registered before the router's
// own history listener, so it is set before the navigation's guards run.
let historyStep = false
window.addEventListener('popstate', () => (historyStep = true))

export const router = createRouter({
  history: createWebHistory(),
  routes,
  scrollBehavior: (to, from) => (to.path === from.path ? false : { top: 0 }),
})

router.beforeEach((to, from) => {
  if (!to.meta.period) return
  const carried: Record<string, string> = { ...followAddress(to.query, historyStep) }
  // A link from one overall screen to another keeps the store filter.
  const link = to.path !== from.path && !historyStep
  if (link && to.meta.store && from.meta.store && to.query.store === undefined && typeof from.query.store === 'string') {
    carried.store = from.query.store
  }
  if (Object.keys(carried).length) return { path: to.path, query: { ...to.query, ...carried }, hash: to.hash }
})
router.afterEach(() => (historyStep = false))

// A new period is a new history entry of the same screen, so that back and forward step between periods.
onPeriodChoice((query) => {
  const route = router.currentRoute.value
  if (!route.meta.period) return
  const rest = Object.fromEntries(Object.entries(route.query).filter(([key]) => !(periodQueryKeys as readonly string[]).includes(key)))
  router.push({ path: route.path, query: { ...rest, ...query }, hash: route.hash })
})
