//! A job runner's log through env_logger or tracing-subscriber, each in its default format.
//!
//! Usage: rustlog env_logger|tracing LINES

use std::{env, thread, time::Duration};

// A small linear congruential generator: the same records on every run.
struct Rng(u64);
impl Rng {
    fn next(&mut self, n: u64) -> u64 {
        self.0 = self.0.wrapping_mul(6364136223846793005).wrapping_add(1442695040888963407);
        (self.0 >> 33) % n
    }
}

fn work(tracing_mode: bool, lines: usize) {
    let mut rng = Rng(3);
    let mut written = 0;
    let mut job = 5000;
    while written < lines {
        job += 1;
        let shard = rng.next(16);
        let rows = rng.next(5000);
        if tracing_mode {
            tracing::info!(job, shard, "job started");
            tracing::debug!(rows, "scanned rows from shard {}", shard);
        } else {
            log::info!("job {} started on shard {}", job, shard);
            log::debug!("scanned {} rows from shard {}", rows, shard);
        }
        written += 2;
        if rng.next(100) < 8 {
            let free = rng.next(100);
            if tracing_mode {
                tracing::warn!(shard, free_mb = free, "disk space low");
            } else {
                log::warn!("disk space low on shard {}: {} MB free", shard, free);
            }
            written += 1;
        }
        if rng.next(100) < 3 {
            if tracing_mode {
                tracing::error!(job, error = "checksum mismatch in segment 0007", "job failed");
            } else {
                log::error!("job {} failed: checksum mismatch in segment 0007", job);
            }
            written += 1;
        }
        let ms = rng.next(900);
        if tracing_mode {
            tracing::info!(job, elapsed_ms = ms, "job finished");
        } else {
            log::info!("job {} finished in {} ms", job, ms);
        }
        written += 1;
        thread::sleep(Duration::from_micros(rng.next(3000)));
    }
}

fn main() {
    let args: Vec<String> = env::args().collect();
    let lines: usize = args[2].parse().unwrap();
    if args[1] == "tracing" {
        tracing_subscriber::fmt().with_max_level(tracing::Level::DEBUG).with_ansi(false).init();
        work(true, lines);
    } else {
        env_logger::Builder::from_env(env_logger::Env::default().default_filter_or("debug"))
            .target(env_logger::Target::Stdout)
            .init();
        work(false, lines);
    }
}
