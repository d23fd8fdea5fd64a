import { describe, expect, it } from 'vitest'
import { channelViews, outboxSettings } from './channels'

describe('the channels view', () => {
  it('shows settings and only whether a secret is set', () => {
    const answer = {
      email: { configured: true, server: 'smtp.example.org:587', from: 'scostat@example.org', to: ['a@example.org', 'b@example.org'], user: '', password: true },
      telegram: { configured: true, chat: '-100', token: true, bot_token_set: false },
      webhook: { configured: false },
      console_url: 'https://stats.example.org',
    }
    const [email, telegram, webhook] = channelViews(answer)
    expect(email).toEqual({
      name: 'email',
      configured: true,
      settings: [
        { name: 'server', value: 'smtp.example.org:587', secret: false },
        { name: 'from', value: 'scostat@example.org', secret: false },
        { name: 'to', value: 'a@example.org, b@example.org', secret: false },
        { name: 'user', value: '', secret: false },
        { name: 'password', value: true, secret: true },
      ],
    })
    expect(telegram.settings).toEqual([
      { name: 'chat', value: '-100', secret: false },
      { name: 'token', value: true, secret: true },
      { name: 'bot_token', value: false, secret: true },
    ])
    expect(webhook).toEqual({ name: 'webhook', configured: false, settings: [] })
    expect(outboxSettings(answer)).toEqual([{ name: 'console_url', value: 'https://stats.example.org', secret: false }])
  })

  it('never shows a secret that comes as text', () => {
    const [, , webhook] = channelViews({ webhook: { url: 'https://hooks.example.org', secret: 'hunter2', api_key: 'k' } })
    expect(webhook.configured).toBe(true)
    expect(webhook.settings).toEqual([
      { name: 'url', value: 'https://hooks.example.org', secret: false },
      { name: 'secret', value: true, secret: true },
      { name: 'api_key', value: true, secret: true },
    ])
    expect(JSON.stringify(webhook)).not.toContain('hunter2')
  })

  it('reads channels under "channels" as well, and the rest as the outbox', () => {
    const answer = { channels: { webhook: { enabled: false, url: 'http://127.0.0.1/hook', headers: { Authorization: 'Bearer x' } } }, sent: 4 }
    const webhook = channelViews(answer)[2]
    expect(webhook.configured).toBe(false)
    expect(webhook.settings).toEqual([
      { name: 'url', value: 'http://127.0.0.1/hook', secret: false },
      { name: 'headers.Authorization', value: true, secret: true },
    ])
    expect(outboxSettings(answer)).toEqual([{ name: 'sent', value: 4, secret: false }])
    expect(outboxSettings({ email: {}, queued: 2 })).toEqual([{ name: 'queued', value: 2, secret: false }])
  })

  it('an empty answer: nothing set up', () => {
    expect(channelViews({}).map((c) => c.configured)).toEqual([false, false, false])
  })
})
