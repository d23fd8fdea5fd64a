import { createRouter, createWebHistory, type RouteParamsGeneric, type RouteRecordRaw } from 'vue-router'
import { i18n } from '@/plugins/i18n'

declare module 'vue-router' {
  interface RouteMeta {
    /** The page title of the route; the terminal page replaces it once the terminal is loaded. */
    title?: (route: { params: RouteParamsGeneric }) => string
  }
}

const t = (key: string, values: Record<string, unknown> = {}) => i18n.global.t(key, values)
const param = (route: { params: RouteParamsGeneric }, name: string) => String(route.params[name] ?? '')
const titled = (key: string) => (route: { params: RouteParamsGeneric }) => t(key, { id: param(route, 'id') })

// A terminal id: a whole number from 1, without leading zeros.
const id = ':id([1-9]\\d*)'

export const routes: RouteRecordRaw[] = [
  { path: '/cash', component: () => import('@/views/cash/CashListView.vue'), meta: { title: titled('title.cashList') } },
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
  { path: '/', component: () => import('@/views/stats/DashboardView.vue'), meta: { title: titled('title.dashboard') } },
  { path: '/ad', component: () => import('@/views/stats/AdsView.vue'), meta: { title: titled('title.ad') } },
  {
    path: '/ad/playlist/:playlist(.+)',
    component: () => import('@/views/stats/AdPlaylistView.vue'),
    meta: { title: (route) => param(route, 'playlist') },
  },
  { path: '/ad/:name(.+)', component: () => import('@/views/stats/AdNameView.vue'), meta: { title: (route) => param(route, 'name') } },
  {
    path: '/intervention',
    component: () => import('@/views/stats/InterventionsView.vue'),
    meta: { title: titled('title.intervention') },
  },
  {
    path: '/intervention/:type',
    component: () => import('@/views/stats/InterventionTypeView.vue'),
    meta: { title: (route) => param(route, 'type') },
  },
  { path: '/position', component: () => import('@/views/stats/PositionsView.vue'), meta: { title: titled('title.position') } },
  { path: '/document', component: () => import('@/views/stats/DocumentsView.vue'), meta: { title: titled('title.document') } },
  { path: '/access', redirect: '/intervention' },
  { path: '/attendant', redirect: '/intervention' },
  { path: '/message', component: () => import('@/views/stats/MessagesView.vue'), meta: { title: titled('title.message') } },
  {
    path: '/message/:text(.+)',
    component: () => import('@/views/stats/MessageTextView.vue'),
    meta: { title: (route) => param(route, 'text') },
  },
  { path: '/session', component: () => import('@/views/stats/SessionsView.vue'), meta: { title: titled('title.session') } },
  {
    path: '/:unknown(.*)*',
    component: () => import('@/views/NotFoundView.vue'),
    meta: { title: titled('title.unknown') },
  },
]

export const router = createRouter({
  history: createWebHistory(),
  routes,
  scrollBehavior: () => ({ top: 0 }),
})
