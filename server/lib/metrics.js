// /metrics in Prometheus' text format, for operators: how busy the park is and whether its store
// and Redis take writes.
import { monitorEventLoopDelay } from 'node:perf_hooks';

export class Metrics {
  constructor() {
    this.lag = monitorEventLoopDelay({ resolution: 20 });
    this.lag.enable();
    this.closed = {};     // reason → connections the park closed
    this.refused = {};    // reason → connections refused at the door
  }

  count(map, key) { map[key] = (map[key] || 0) + 1; }

  text({ world, store, bus, limits, wss }) {
    const out = [];
    const put = (name, type, help, rows) => {
      out.push(`# HELP ${name} ${help}`, `# TYPE ${name} ${type}`);
      for (const [labels, v] of rows) out.push(`${name}${labels} ${Number.isFinite(v) ? v : 0}`);
    };
    const byKey = (map, label) => Object.entries(map).map(([k, v]) => [`{${label}="${k}"}`, v]);
    put('nookvale_park_connections', 'gauge', 'WebSocket connections open', [['', wss.clients.size]]);
    put('nookvale_park_connections_anonymous', 'gauge', 'connections not logged in', [['', world.conns.size - world.signedIn]]);
    put('nookvale_park_people_online', 'gauge', 'people on the floor, all processes', [['', world.players().length]]);
    put('nookvale_park_messages_received_total', 'counter', 'client messages taken in', [['', world.stats.frames]]);
    put('nookvale_park_store_writes_total', 'counter', 'store writes committed', [['', store.stats.writes]]);
    put('nookvale_park_store_write_failures_total', 'counter', 'store writes that failed', [['', store.stats.failures]]);
    put('nookvale_park_store_up', 'gauge', '1 while the store takes writes', [['', store.healthy ? 1 : 0]]);
    put('nookvale_park_redis_up', 'gauge', '1 while Redis is reachable (absent without --redis)', bus ? [['', bus.up ? 1 : 0]] : []);
    put('nookvale_park_rate_limited_total', 'counter', 'messages refused by a flood limit', byKey(limits.hits, 'kind'));
    put('nookvale_park_connections_closed_total', 'counter', 'connections the park closed', byKey(this.closed, 'reason'));
    put('nookvale_park_connections_refused_total', 'counter', 'connections refused when opened', byKey(this.refused, 'reason'));
    put('nookvale_park_event_loop_lag_seconds', 'gauge', 'event-loop delay over the last minute',
      [['{quantile="0.5"}', this.lag.percentile(50) / 1e9], ['{quantile="0.99"}', this.lag.percentile(99) / 1e9], ['{quantile="1"}', this.lag.max / 1e9]]);
    put('nookvale_park_resident_memory_bytes', 'gauge', 'resident memory', [['', process.memoryUsage.rss()]]);
    if (Date.now() - (this.lagReset || 0) > 60000) { this.lag.reset(); this.lagReset = Date.now(); }
    return out.join('\n') + '\n';
  }

  stop() { this.lag.disable(); }
}
